kx_fuzz_target(audio_nist ${CMAKE_CURRENT_SOURCE_DIR}/audio_nist.cpp LIBS kx_waveform kx_platform)
