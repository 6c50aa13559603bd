kx_fuzz_target(rettt_regions ${CMAKE_CURRENT_SOURCE_DIR}/rettt_regions.cpp LIBS kx_normalisation kx_platform)
