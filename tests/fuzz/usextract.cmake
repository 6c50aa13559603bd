kx_fuzz_target(usextract ${CMAKE_CURRENT_SOURCE_DIR}/usextract.cpp LIBS kx_unitselection kx_lingdb kx_platform kx_tools)
