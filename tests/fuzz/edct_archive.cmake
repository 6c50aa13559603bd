kx_fuzz_target(edct_archive ${CMAKE_CURRENT_SOURCE_DIR}/edct_archive.cpp LIBS kx_dictionaries kx_platform)
