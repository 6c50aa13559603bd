kx_fuzz_target(binblock_reader ${CMAKE_CURRENT_SOURCE_DIR}/binblock_reader.cpp LIBS kx_platform kx_testkit)
