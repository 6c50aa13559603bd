kx_fuzz_target(rettt ${CMAKE_CURRENT_SOURCE_DIR}/rettt.cpp LIBS kx_normalisation kx_platform)
