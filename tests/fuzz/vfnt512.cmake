kx_fuzz_target(vfnt512 ${CMAKE_CURRENT_SOURCE_DIR}/vfnt512.cpp LIBS kx_waveform kx_platform)
