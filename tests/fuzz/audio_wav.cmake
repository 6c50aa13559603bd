kx_fuzz_target(audio_wav ${CMAKE_CURRENT_SOURCE_DIR}/audio_wav.cpp LIBS kx_waveform kx_platform)
