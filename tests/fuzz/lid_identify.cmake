kx_fuzz_target(lid_identify ${CMAKE_CURRENT_SOURCE_DIR}/lid_identify.cpp
               LIBS kx_wordparsers kx_dictionaries kx_lingdb kx_platform kx_testkit)
