kx_fuzz_target(towzp ${CMAKE_CURRENT_SOURCE_DIR}/towzp.cpp LIBS kx_pronunciation kx_testkit kx_tools)
