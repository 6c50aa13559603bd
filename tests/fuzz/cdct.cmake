kx_fuzz_target(cdct ${CMAKE_CURRENT_SOURCE_DIR}/cdct.cpp LIBS kx_dictionaries kx_platform kx_testkit)
