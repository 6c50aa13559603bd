kx_fuzz_target(detr ${CMAKE_CURRENT_SOURCE_DIR}/detr.cpp LIBS kx_pronunciation kx_platform kx_testkit)
