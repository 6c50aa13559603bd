kx_fuzz_target(statpos_rules ${CMAKE_CURRENT_SOURCE_DIR}/statpos_rules.cpp LIBS kx_prosody kx_tagging kx_lingdb kx_dictionaries kx_rules kx_testkit kx_tools)
