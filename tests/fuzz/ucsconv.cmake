kx_fuzz_target(ucsconv ${CMAKE_CURRENT_SOURCE_DIR}/ucsconv.cpp LIBS kx_platform)
