kx_fuzz_target(synth_bet1b ${CMAKE_CURRENT_SOURCE_DIR}/synth_bet1b.cpp LIBS kx_testkit kx_waveform kx_platform kx_tools GTest::gtest)
