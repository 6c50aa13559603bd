kx_fuzz_target(riffreader ${CMAKE_CURRENT_SOURCE_DIR}/riffreader.cpp LIBS kx_platform kx_testkit)
