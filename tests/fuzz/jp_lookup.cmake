kx_fuzz_target(jp_lookup ${CMAKE_CURRENT_SOURCE_DIR}/jp_lookup.cpp LIBS kx_wordparsers kx_platform)
