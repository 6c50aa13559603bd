kx_fuzz_target(escseq ${CMAKE_CURRENT_SOURCE_DIR}/escseq.cpp LIBS kx_streams kx_platform kx_tools)
