kx_fuzz_target(dict_store ${CMAKE_CURRENT_SOURCE_DIR}/dict_store.cpp LIBS kx_platform)
