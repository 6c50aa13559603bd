kx_fuzz_target(sprules ${CMAKE_CURRENT_SOURCE_DIR}/sprules.cpp LIBS kx_prosody kx_platform)
