kx_fuzz_target(usel ${CMAKE_CURRENT_SOURCE_DIR}/usel.cpp LIBS kx_unitselection kx_platform)
