kx_fuzz_target(utf8 ${CMAKE_CURRENT_SOURCE_DIR}/utf8.cpp LIBS kx_platform)
