# Writer of the decoder fuzz targets' seed inputs (run by hand:
# decoder_seeds tests/fuzz/corpus).
add_executable(decoder_seeds ${CMAKE_CURRENT_SOURCE_DIR}/decoder_seeds.cpp)
target_link_libraries(decoder_seeds PRIVATE kx_testkit kx_tools)
