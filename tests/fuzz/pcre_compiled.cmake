kx_fuzz_target(pcre_compiled ${CMAKE_CURRENT_SOURCE_DIR}/pcre_compiled.cpp LIBS kx_platform)
