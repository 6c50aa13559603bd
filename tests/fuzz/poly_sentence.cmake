kx_fuzz_target(poly_sentence ${CMAKE_CURRENT_SOURCE_DIR}/poly_sentence.cpp LIBS kx_waveform kx_platform kx_tools kx_testkit)
