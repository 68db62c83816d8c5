# Installs the build into a fresh prefix, then builds the C host of host.c
# against what was installed, once through pkg-config and once through the
# CMake package, and runs each on the installed module.
#
# -DBUILD_DIR -DPREFIX -DWORK_DIR -DSOURCE_DIR -DC_COMPILER (a ;-list: the
# compiler and its flags) -DEMULATOR (a ;-list, may be empty)
# -DTOOLCHAIN_FILE (may be empty) -DHAS_RUNNER (ON when zel-run is built)
file(REMOVE_RECURSE ${PREFIX} ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

file(GLOB_RECURSE pc_files ${PREFIX}/*/zel-module.pc)
list(LENGTH pc_files found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "expected one zel-module.pc under ${PREFIX}, found: ${pc_files}")
endif()
cmake_path(GET pc_files PARENT_PATH pc_dir)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})

function(pkg_config out)
  execute_process(COMMAND pkg-config ${ARGN} zel-module OUTPUT_VARIABLE value
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
pkg_config(module --variable=module)
pkg_config(module_unmetered --variable=module_unmetered)
pkg_config(includedir --variable=includedir)
pkg_config(flags --cflags --libs)
separate_arguments(flags UNIX_COMMAND "${flags}")

set(expected ${module} ${module_unmetered} ${includedir}/zel/module.h
  ${pc_dir}/../cmake/zel-module/zel-module-config.cmake)
if(HAS_RUNNER)
  list(APPEND expected ${PREFIX}/bin/zel-run)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Runs one host on the installed metered module.
function(run_host host)
  execute_process(COMMAND ${EMULATOR} ${host} ${ARGN} RESULT_VARIABLE status
    OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${host} failed (${status}):\n${output}${errors}")
  endif()
  message(STATUS "${host}: ${output}")
endfunction()

# 1. A host built by hand: compiler, host.c and pkg-config's flags.
execute_process(COMMAND ${C_COMPILER} -Wall -Wextra -Werror ${SOURCE_DIR}/tests/install/host.c
  ${flags} -o ${WORK_DIR}/host-pkg-config COMMAND_ERROR_IS_FATAL ANY)
run_host(${WORK_DIR}/host-pkg-config ${module})

# 2. A host built by CMake with find_package(zel-module).
set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${WORK_DIR}/consumer
  -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX} -DHOST_SOURCE=${SOURCE_DIR}/tests/install/host.c)
if(TOOLCHAIN_FILE)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
execute_process(COMMAND ${configure} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(READ ${WORK_DIR}/consumer/module-path.txt cmake_module)
file(REAL_PATH ${cmake_module} real_cmake_module)
file(REAL_PATH ${module} real_module)
if(NOT real_cmake_module STREQUAL real_module)
  message(FATAL_ERROR "the CMake package names ${cmake_module}, pkg-config ${module}")
endif()
run_host(${WORK_DIR}/consumer/host ${cmake_module})

# 3. The installed runner finds the installed module by itself.
if(HAS_RUNNER)
  execute_process(COMMAND ${EMULATOR} ${PREFIX}/bin/zel-run solve
    --seed 0000000000000000000000000000000000000000000000000000000000000000
    --track num_variables=100,clauses_to_variables_permille=4000
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 10 OR NOT output MATCHES "c module ${PREFIX}/")
    message(FATAL_ERROR "the installed zel-run solve gave ${status}:\n${output}${errors}")
  endif()
endif()
