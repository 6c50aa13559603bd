kx_fuzz_target(dctlkp_fecfg ${CMAKE_CURRENT_SOURCE_DIR}/dctlkp_fecfg.cpp
               LIBS kx_dictionaries kx_lingdb kx_platform kx_testkit)
