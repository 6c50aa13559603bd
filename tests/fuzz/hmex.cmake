kx_fuzz_target(hmex ${CMAKE_CURRENT_SOURCE_DIR}/hmex.cpp LIBS kx_parametric kx_platform)
