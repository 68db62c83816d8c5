# What `cmake --install` puts under a prefix for people who write their own
# host: the module (metered and unmetered), the C header of the contract, the
# host runner, a pkg-config file and a CMake package. A host does not link
# the module: it loads it with dlopen, so both descriptions carry the
# module's path, the header and the link flags a host needs (the dynamic
# loader, and exporting the host's own symbols so that the module finds the
# zel_host_* allocator when it is loaded).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vantrel vantrel_unmetered LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zel/module.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zel)
if(TARGET zel-run)
  install(TARGETS zel-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# pkg-config: relative to the file itself, so that the tree can be installed
# under any prefix (--prefix at install time included) and moved.
set(zel_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH zel_pkgconfig_to_prefix /prefix/${zel_pkgconfig_dir} /prefix)
string(REGEX REPLACE "/$" "" zel_pkgconfig_to_prefix "${zel_pkgconfig_to_prefix}")
list(TRANSFORM CMAKE_DL_LIBS PREPEND -l OUTPUT_VARIABLE zel_dl_flag)
configure_file(${CMAKE_SOURCE_DIR}/cmake/zel-module.pc.in
  ${CMAKE_BINARY_DIR}/zel-module.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zel-module.pc DESTINATION ${zel_pkgconfig_dir})

# CMake: find_package(zel-module) gives the target zel::module_header and
# the loadable modules zel::vantrel and zel::vantrel_unmetered.
set(zel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zel-module)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zel-module-config.cmake.in
  ${CMAKE_BINARY_DIR}/zel-module-config.cmake
  INSTALL_DESTINATION ${zel_cmake_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zel-module-config-version.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zel-module-config.cmake
  ${CMAKE_BINARY_DIR}/zel-module-config-version.cmake DESTINATION ${zel_cmake_dir})
