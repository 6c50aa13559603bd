kx_fuzz_target(clmp ${CMAKE_CURRENT_SOURCE_DIR}/clmp.cpp LIBS kx_pronunciation kx_platform kx_testkit)
