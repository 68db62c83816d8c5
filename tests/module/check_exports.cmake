# The module exports exactly its two functions and five counters, and needs
# nothing but the C library at run time.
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
message(STATUS "exports: ${symbols}; needs: ${libraries}")
