kx_fuzz_target(eosd ${CMAKE_CURRENT_SOURCE_DIR}/eosd.cpp LIBS kx_testkit kx_lingdb kx_tools)
