kx_fuzz_target(crf ${CMAKE_CURRENT_SOURCE_DIR}/crf.cpp LIBS kx_rules kx_platform)
