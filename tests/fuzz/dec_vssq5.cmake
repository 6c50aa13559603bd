kx_fuzz_target(dec_vssq5 ${CMAKE_CURRENT_SOURCE_DIR}/dec_vssq5.cpp LIBS kx_waveform kx_platform)
