kx_fuzz_target(dec_1175mrf22 ${CMAKE_CURRENT_SOURCE_DIR}/dec_1175mrf22.cpp LIBS kx_waveform kx_platform kx_tools)
