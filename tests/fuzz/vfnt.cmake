kx_fuzz_target(vfnt ${CMAKE_CURRENT_SOURCE_DIR}/vfnt.cpp LIBS kx_waveform kx_platform)
