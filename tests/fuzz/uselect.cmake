kx_fuzz_target(uselect ${CMAKE_CURRENT_SOURCE_DIR}/uselect.cpp LIBS kx_unitselection kx_streams kx_platform kx_testkit)
