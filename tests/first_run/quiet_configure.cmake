# Configures the metering pass's project as the build does (metering/
# CMakeLists.txt) in a folder of its own, and fails when its output holds a
# "Could NOT find": an optional package of LLVM's that the pass never uses
# reads like an error on a first build.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the pass's project does not configure:\n${out}${err}")
endif()
if("${out}${err}" MATCHES "Could NOT find[^\n]*")
  message(FATAL_ERROR "the configure output says \"${CMAKE_MATCH_0}\"")
endif()
