kx_fuzz_target(igtree ${CMAKE_CURRENT_SOURCE_DIR}/igtree.cpp LIBS kx_rules kx_platform)
