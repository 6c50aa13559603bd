kx_fuzz_target(transtok ${CMAKE_CURRENT_SOURCE_DIR}/transtok.cpp LIBS kx_dictionaries)
