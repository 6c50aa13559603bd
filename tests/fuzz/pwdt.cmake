kx_fuzz_target(pwdt ${CMAKE_CURRENT_SOURCE_DIR}/pwdt.cpp LIBS kx_prosody kx_tagging kx_lingdb kx_dictionaries kx_rules kx_testkit kx_tools)
