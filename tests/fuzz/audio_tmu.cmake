kx_fuzz_target(audio_tmu ${CMAKE_CURRENT_SOURCE_DIR}/audio_tmu.cpp LIBS kx_waveform kx_platform)
