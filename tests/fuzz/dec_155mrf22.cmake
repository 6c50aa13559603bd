kx_fuzz_target(dec_155mrf22 ${CMAKE_CURRENT_SOURCE_DIR}/dec_155mrf22.cpp LIBS kx_waveform kx_platform)
