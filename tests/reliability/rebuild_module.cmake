# Builds the module a second time, from a copy of the sources at another
# path into another build directory, then runs COMPARE with the second
# module's path in ZEL_OTHER_MODULE. Both builds must meter alike.
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCOMPARE=... -P rebuild_module.cmake
set(copy ${WORK_DIR}/sources)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${copy})
foreach(part CMakeLists.txt cmake bench challenges common host include metering random_streams
             zel-algorithms zel-binary)
  file(COPY ${SOURCE_DIR}/${part} DESTINATION ${copy})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${build} -G Ninja
  -DCMAKE_TOOLCHAIN_FILE=${copy}/cmake/native.cmake -DCMAKE_BUILD_TYPE=Release
  -DBUILD_TESTING=OFF
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target vantrel
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env ZEL_OTHER_MODULE=${build}/zel-binary/libvantrel.so
  ${COMPARE} COMMAND_ERROR_IS_FATAL ANY)
