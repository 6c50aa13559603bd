kx_fuzz_target(ppwo ${CMAKE_CURRENT_SOURCE_DIR}/ppwo.cpp LIBS kx_testkit kx_lingdb kx_tools)
