kx_fuzz_target(mosynt_acph ${CMAKE_CURRENT_SOURCE_DIR}/mosynt_acph.cpp LIBS kx_morphosyntax kx_platform kx_testkit kx_tools)
