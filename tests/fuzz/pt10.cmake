kx_fuzz_target(pt10 ${CMAKE_CURRENT_SOURCE_DIR}/pt10.cpp LIBS kx_normalisation kx_platform)
