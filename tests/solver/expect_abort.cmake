# Runs PROGRAM (under EMULATOR when cross-built) and passes when it ends
# abnormally after writing a line that matches EXPECTED to standard error.
# A parent outside the emulator, because forking under qemu-user hangs.
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("status: ${status}\nstdout: ${out}\nstderr: ${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited normally")
endif()
if(NOT err MATCHES "${EXPECTED}")
  message(FATAL_ERROR "standard error does not match '${EXPECTED}'")
endif()
