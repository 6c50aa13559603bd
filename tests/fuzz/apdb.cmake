kx_fuzz_target(apdb ${CMAKE_CURRENT_SOURCE_DIR}/apdb.cpp LIBS kx_prompts kx_platform)
