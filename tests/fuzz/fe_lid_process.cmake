kx_fuzz_target(fe_lid_process ${CMAKE_CURRENT_SOURCE_DIR}/fe_lid_process.cpp
               LIBS kx_wordparsers kx_lingdb_database kx_dictionaries kx_lingdb kx_platform kx_testkit)
