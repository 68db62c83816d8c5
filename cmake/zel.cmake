# Shared build rules.
#
# Every library that goes into the module is compiled in up to four variants:
#   NAME                static, for tests, benchmarks and the host runner;
#   NAME_metered        objects for the shipped module, with the metering pass;
#   NAME_unmetered      objects for an unmetered module of the same sources;
#   NAME_plain_charges  metered with every block charging itself (for tests).
# The module variants are position independent with hidden visibility, so
# nothing leaks out of the shared library but its declared exports.

include_directories(${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)

# Source paths in failure reports and source_location are repository relative.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)

# Sanitizer and fuzzing builds (presets native-asan, native-tsan).
include(sanitizers)

add_library(zel_warnings INTERFACE)
target_compile_options(zel_warnings INTERFACE -Wall -Wextra)

# Flags of code compiled into the module, shared by its three variants.
add_library(zel_module_options INTERFACE)
target_compile_options(zel_module_options INTERFACE
  -fvisibility=hidden -fvisibility-inlines-hidden -fvisibility-global-new-delete-hidden
  -fsized-deallocation)
target_link_libraries(zel_module_options INTERFACE zel_warnings)

# The metered variant gains the metering pass (see metering/CMakeLists.txt).
add_library(zel_module_options_metered INTERFACE)
target_link_libraries(zel_module_options_metered INTERFACE zel_module_options)
add_library(zel_module_options_unmetered INTERFACE)
target_link_libraries(zel_module_options_unmetered INTERFACE zel_module_options)
# The metered module again, every block charging itself: the judge of the
# placed charges (tests/metering compares the two modules' fuel and signature).
add_library(zel_module_options_plain_charges INTERFACE)
target_link_libraries(zel_module_options_plain_charges INTERFACE zel_module_options)

set(ZEL_MODULE_VARIANTS metered unmetered plain_charges)

# zel_library(NAME SOURCES files... [LINKS libs...] [IN_MODULE | MODULE_ONLY])
# MODULE_ONLY code (the module's exports, its global operator new) makes
# sense inside the module alone and has no static variant.
function(zel_library name)
  cmake_parse_arguments(ARG "IN_MODULE;MODULE_ONLY" "" "SOURCES;LINKS" ${ARGN})
  if(NOT ARG_MODULE_ONLY)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC zel_warnings ${ARG_LINKS})
  endif()
  if(ARG_IN_MODULE OR ARG_MODULE_ONLY)
    foreach(variant IN LISTS ZEL_MODULE_VARIANTS)
      add_library(${name}_${variant} OBJECT ${ARG_SOURCES})
      target_link_libraries(${name}_${variant} PRIVATE zel_module_options_${variant})
      set_property(GLOBAL APPEND PROPERTY ZEL_MODULE_OBJECTS_${variant} ${name}_${variant})
    endforeach()
  endif()
endfunction()

# zel_host_library(VAR NAME): a system library that only host programs link
# (compression, hashing), as its static archive where the system has one,
# so that zel-run starts without the loader finding, mapping and binding it.
# The sanitized builds keep the shared libraries.
function(zel_host_library var name)
  if(ZEL_SANITIZERS)
    find_library(${var} NAMES ${name} REQUIRED)
  else()
    find_library(${var} NAMES lib${name}.a ${name} REQUIRED)
  endif()
endfunction()
if(NOT ZEL_SANITIZERS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

# Object libraries that make up the module variant, in definition order.
function(zel_module_objects variant out)
  get_property(objects GLOBAL PROPERTY ZEL_MODULE_OBJECTS_${variant})
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# Real SATLIB benchmark instances (uniform random 3-SAT), kept in the
# repository; tests/data/satlib/README.md says where they come from.
set(ZEL_SATLIB_DIR ${CMAKE_SOURCE_DIR}/tests/data/satlib)
