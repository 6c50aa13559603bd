kx_fuzz_target(pmk ${CMAKE_CURRENT_SOURCE_DIR}/pmk.cpp LIBS kx_waveform kx_platform)
