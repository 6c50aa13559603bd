kx_fuzz_target(hmgr ${CMAKE_CURRENT_SOURCE_DIR}/hmgr.cpp LIBS kx_tagging kx_lingdb kx_dictionaries kx_rules kx_pronunciation kx_testkit kx_tools)
