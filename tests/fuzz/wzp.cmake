kx_fuzz_target(wzp ${CMAKE_CURRENT_SOURCE_DIR}/wzp.cpp LIBS kx_pronunciation kx_platform)
