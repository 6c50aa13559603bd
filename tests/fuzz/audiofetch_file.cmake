kx_fuzz_target(audiofetch_file ${CMAKE_CURRENT_SOURCE_DIR}/audiofetch_file.cpp
               LIBS kx_waveform kx_platform kx_testkit)
