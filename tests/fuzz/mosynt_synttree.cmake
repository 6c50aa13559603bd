kx_fuzz_target(mosynt_synttree ${CMAKE_CURRENT_SOURCE_DIR}/mosynt_synttree.cpp LIBS kx_morphosyntax kx_platform kx_testkit kx_tools)
