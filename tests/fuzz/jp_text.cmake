kx_fuzz_target(jp_text ${CMAKE_CURRENT_SOURCE_DIR}/jp_text.cpp LIBS kx_wordparsers kx_platform)
