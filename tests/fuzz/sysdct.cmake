kx_fuzz_target(sysdct ${CMAKE_CURRENT_SOURCE_DIR}/sysdct.cpp LIBS kx_dictionaries kx_platform)
