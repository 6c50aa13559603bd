kx_fuzz_target(audio_au ${CMAKE_CURRENT_SOURCE_DIR}/audio_au.cpp LIBS kx_waveform kx_platform)
