kx_fuzz_target(tokn ${CMAKE_CURRENT_SOURCE_DIR}/tokn.cpp LIBS kx_normalisation kx_lingdb kx_dictionaries kx_rules kx_pronunciation kx_testkit kx_tools)
