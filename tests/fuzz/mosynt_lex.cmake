kx_fuzz_target(mosynt_lex ${CMAKE_CURRENT_SOURCE_DIR}/mosynt_lex.cpp LIBS kx_morphosyntax kx_platform kx_testkit kx_tools)
