kx_fuzz_target(clm_form ${CMAKE_CURRENT_SOURCE_DIR}/clm_form.cpp LIBS kx_lingdb kx_testkit kx_tools)
