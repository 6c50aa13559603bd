# Install rules (GNUInstallDirs paths; DESTDIR and --prefix apply):
#   <libdir>/libkxtts.so.<version> (or libkxtts.a), <includedir>/kx_tts.h,
#   <libdir>/pkgconfig/kxtts.pc, <libdir>/cmake/kxtts/ (find_package(kxtts)
#   gives the target kxtts::kxtts), <bindir>/kxtts, <mandir>/man1/kxtts.1 and
#   the demo engine directory in <datadir>/kxtts/demo.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kxtts_library EXPORT kxttsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/include/kx_tts.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config: the prefix is found from the file's own place, so the file is
# right under any --prefix or DESTDIR.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH kx_pc_up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" kx_pc_up "${kx_pc_up}")
  set(KX_PC_PREFIX "\${pcfiledir}/${kx_pc_up}")
  set(KX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kxtts.pc.in ${PROJECT_BINARY_DIR}/kxtts.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kxtts.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package files.
if(KX_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(KX_STATIC_LIBRARY ON)
else()
  set(KX_STATIC_LIBRARY OFF)
endif()
set(kx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kxtts)
install(EXPORT kxttsTargets NAMESPACE kxtts:: DESTINATION ${kx_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kxttsConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/kxttsConfig.cmake INSTALL_DESTINATION ${kx_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kxttsConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kxttsConfig.cmake ${PROJECT_BINARY_DIR}/kxttsConfigVersion.cmake
        DESTINATION ${kx_cmake_dir})

# The service program, its manual page and the demo engine directory it runs on.
install(TARGETS kxtts RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/kxtts.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The demo engine directory is also the build folder of demo/: its engine
# files alone.
install(FILES ${PROJECT_BINARY_DIR}/demo/TTSTamrek.jwcfg DESTINATION ${CMAKE_INSTALL_DATADIR}/kxtts/demo)
install(DIRECTORY ${PROJECT_BINARY_DIR}/demo/voice ${PROJECT_BINARY_DIR}/demo/common ${PROJECT_BINARY_DIR}/demo/audio
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kxtts/demo)
