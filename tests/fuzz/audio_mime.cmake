kx_fuzz_target(audio_mime ${CMAKE_CURRENT_SOURCE_DIR}/audio_mime.cpp LIBS kx_waveform kx_platform)
