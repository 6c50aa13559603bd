kx_fuzz_target(paramdb ${CMAKE_CURRENT_SOURCE_DIR}/paramdb.cpp LIBS kx_platform)
