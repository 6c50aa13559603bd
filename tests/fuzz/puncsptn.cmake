kx_fuzz_target(puncsptn ${CMAKE_CURRENT_SOURCE_DIR}/puncsptn.cpp LIBS kx_normalisation kx_lingdb kx_dictionaries kx_rules kx_pronunciation kx_testkit kx_tools)
