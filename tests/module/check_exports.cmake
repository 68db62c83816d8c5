# The module exports exactly its two functions and five counters, and needs
# nothing but the C library at run time. Its memory comes from the host
# alone: it imports none of the C library's allocation functions and no
# operator new or delete, and everything else it imports is the host's
# zel_host_* functions, the C library's versioned symbols, weak references
# or, in sanitized builds, the sanitizer runtime of the loading program.
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${NM} -D --defined-only --format=just-symbols ${MODULE}
  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
list(SORT symbols)
set(expected __curr_memory_usage __fuel_remaining __max_memory_usage __runtime_signature
  __total_memory_usage entry_point help)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exports are\n  ${symbols}\nexpected\n  ${expected}")
endif()

execute_process(COMMAND ${READELF} --needed-libs ${MODULE}
  OUTPUT_VARIABLE needed COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "lib[^ \n]+\\.so[^ \n]*" libraries "${needed}")
foreach(library IN LISTS libraries)
  if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux-[a-z0-9-]+\\.so\\.[0-9]|libm\\.so\\.6)$")
    message(FATAL_ERROR "the module needs ${library}")
  endif()
endforeach()
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE}
  OUTPUT_VARIABLE imports COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" imports "${imports}")
string(REPLACE "\n" ";" imports "${imports}")
set(allocation_functions malloc calloc realloc free aligned_alloc posix_memalign memalign valloc
  pvalloc reallocarray strdup strndup)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^ *([A-Za-z]) +" "" name "${line}")
  string(REGEX MATCH "^ *[A-Za-z]" kind "${line}")
  string(STRIP "${kind}" kind)
  string(REGEX REPLACE "@.*$" "" bare "${name}")
  if(bare IN_LIST allocation_functions OR bare MATCHES "^_Z(nw|na|dl|da)")
    message(FATAL_ERROR "the module takes memory outside the host: it imports ${name}")
  endif()
  if(NOT (kind STREQUAL "w" OR name MATCHES "@GLIBC_" OR name MATCHES "^zel_host_"
          OR name MATCHES "^__(asan|ubsan|tsan|sanitizer|sancov)_"))
    message(FATAL_ERROR "the module imports ${name}, which neither the C library nor the host provides")
  endif()
endforeach()
message(STATUS "exports: ${symbols}; needs: ${libraries}")
