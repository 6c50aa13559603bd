kx_fuzz_target(fix3 ${CMAKE_CURRENT_SOURCE_DIR}/fix3.cpp LIBS kx_parametric kx_platform)
