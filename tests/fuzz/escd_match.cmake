kx_fuzz_target(escd_match ${CMAKE_CURRENT_SOURCE_DIR}/escd_match.cpp LIBS kx_streams kx_platform kx_tools)
