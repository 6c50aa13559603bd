kx_fuzz_target(service_config ${CMAKE_CURRENT_SOURCE_DIR}/service_config.cpp LIBS kx_service)
