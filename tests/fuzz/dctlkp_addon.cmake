kx_fuzz_target(dctlkp_addon ${CMAKE_CURRENT_SOURCE_DIR}/dctlkp_addon.cpp
               LIBS kx_dictionaries kx_lingdb kx_platform kx_testkit)
