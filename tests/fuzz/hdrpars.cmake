kx_fuzz_target(hdrpars ${CMAKE_CURRENT_SOURCE_DIR}/hdrpars.cpp LIBS kx_platform)
