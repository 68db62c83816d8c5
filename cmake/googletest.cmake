# GoogleTest from Debian's source package, built in-tree by the same compiler
# for whichever target this build is for.
set(ZEL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZEL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

# zel_test(NAME SOURCES files... [LINKS libs...] [EXPORTS])
# EXPORTS makes the test export its symbols, as a host must for a module to
# find the host allocator when it is loaded.
function(zel_test name)
  cmake_parse_arguments(ARG "EXPORTS" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zel_warnings GTest::gtest_main GTest::gmock ${ARG_LINKS})
  if(ARG_EXPORTS)
    set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  # Discovery runs the binary (under qemu when cross-built): be generous.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 240
    PROPERTIES ENVIRONMENT "ZEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
