kx_fuzz_target(kxapi_loopback ${CMAKE_CURRENT_SOURCE_DIR}/kxapi_loopback.cpp LIBS kx_core kx_testkit)
