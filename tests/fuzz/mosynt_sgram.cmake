kx_fuzz_target(mosynt_sgram ${CMAKE_CURRENT_SOURCE_DIR}/mosynt_sgram.cpp LIBS kx_morphosyntax kx_platform kx_testkit kx_tools)
