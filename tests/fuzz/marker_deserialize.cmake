kx_fuzz_target(marker_deserialize ${CMAKE_CURRENT_SOURCE_DIR}/marker_deserialize.cpp LIBS kx_streams kx_platform)
