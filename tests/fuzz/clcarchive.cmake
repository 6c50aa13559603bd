kx_fuzz_target(clcarchive ${CMAKE_CURRENT_SOURCE_DIR}/clcarchive.cpp LIBS kx_platform kx_testkit)
