kx_fuzz_target(dec_sch1 ${CMAKE_CURRENT_SOURCE_DIR}/dec_sch1.cpp LIBS kx_waveform kx_platform)
