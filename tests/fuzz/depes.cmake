kx_fuzz_target(depes ${CMAKE_CURRENT_SOURCE_DIR}/depes.cpp LIBS kx_rules kx_platform kx_testkit)
