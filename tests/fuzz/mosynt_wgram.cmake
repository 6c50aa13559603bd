kx_fuzz_target(mosynt_wgram ${CMAKE_CURRENT_SOURCE_DIR}/mosynt_wgram.cpp LIBS kx_morphosyntax kx_platform kx_testkit kx_tools)
