kx_fuzz_target(mosynt_fsts ${CMAKE_CURRENT_SOURCE_DIR}/mosynt_fsts.cpp LIBS kx_morphosyntax kx_platform kx_testkit kx_tools)
