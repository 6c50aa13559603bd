kx_fuzz_target(oneword ${CMAKE_CURRENT_SOURCE_DIR}/oneword.cpp LIBS kx_pronunciation kx_testkit kx_tools)
