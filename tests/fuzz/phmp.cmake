kx_fuzz_target(phmp ${CMAKE_CURRENT_SOURCE_DIR}/phmp.cpp LIBS kx_pronunciation kx_platform kx_testkit)
