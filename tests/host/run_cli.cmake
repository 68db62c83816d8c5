# Runs one command line and checks what it did:
#   cmake -DCOMMAND=PROGRAM^^ARG^^... -DSTATUS=N [-DSTDOUT_FILE=F] [-DSTDERR_LINE=REGEX]
#         [-DSTDOUT_MATCHES=REGEX@@REGEX... [-DSTDOUT_MISMATCHES=REGEX@@...]]
#         [-DSTDERR_MATCHES=REGEX]
#         [-DOUT=PATH -DOUT_FILE=F] [-DSTDIN=F] -P run_cli.cmake
# The command line is joined with "^^", since cmake would take options such as
# the emulator's "-L" for its own.
# STATUS is the exit status; STDOUT_FILE holds the exact standard output
# (default: none); STDERR_LINE matches the one line of standard error (default:
# none); OUT is a file the command writes, to hold exactly OUT_FILE, or that
# it must not leave behind when OUT_FILE is empty; STDIN is the file read on
# standard input.
# For output that varies from run to run (times): STDOUT_MATCHES lists
# regular expressions, joined with "@@", that must each match standard output
# somewhere, in place of STDOUT_FILE, and STDOUT_MISMATCHES those that must
# match nowhere; STDERR_MATCHES must match standard
# error somewhere, which may then hold any number of lines.
string(REPLACE "^^" ";" command "${COMMAND}")

if(DEFINED OUT)
  file(REMOVE "${OUT}")
endif()
set(input)
if(DEFINED STDIN AND NOT STDIN STREQUAL "")
  set(input INPUT_FILE "${STDIN}")
endif()
execute_process(COMMAND ${command} ${input} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

set(failures)
if(NOT status STREQUAL STATUS)
  list(APPEND failures "exit status ${status}, expected ${STATUS}")
endif()
set(want_out "")
if(DEFINED STDOUT_FILE AND NOT STDOUT_FILE STREQUAL "")
  file(READ "${STDOUT_FILE}" want_out)
endif()
if(DEFINED STDOUT_MATCHES AND NOT STDOUT_MATCHES STREQUAL "")
  string(REPLACE "@@" ";" patterns "${STDOUT_MATCHES}")
  foreach(pattern IN LISTS patterns)
    if(NOT out MATCHES "${pattern}")
      list(APPEND failures "standard output does not match '${pattern}':\n${out}")
    endif()
  endforeach()
  string(REPLACE "@@" ";" patterns "${STDOUT_MISMATCHES}")
  foreach(pattern IN LISTS patterns)
    if(out MATCHES "${pattern}")
      list(APPEND failures "standard output matches '${pattern}':\n${out}")
    endif()
  endforeach()
elseif(NOT out STREQUAL want_out)
  list(APPEND failures "standard output differs:\n${out}\nexpected:\n${want_out}")
endif()
if(DEFINED STDERR_MATCHES AND NOT STDERR_MATCHES STREQUAL "")
  if(NOT err MATCHES "${STDERR_MATCHES}")
    list(APPEND failures "standard error does not match '${STDERR_MATCHES}':\n${err}")
  endif()
elseif(DEFINED STDERR_LINE AND NOT STDERR_LINE STREQUAL "")
  string(REGEX MATCHALL "\n" newlines "${err}")
  list(LENGTH newlines lines)
  string(REGEX REPLACE "\n$" "" line "${err}")
  if(NOT lines EQUAL 1 OR NOT line MATCHES "${STDERR_LINE}")
    list(APPEND failures "standard error is not one line matching '${STDERR_LINE}':\n${err}")
  endif()
elseif(NOT err STREQUAL "")
  list(APPEND failures "unexpected standard error:\n${err}")
endif()
if(DEFINED OUT AND OUT_FILE STREQUAL "")
  if(EXISTS "${OUT}")
    list(APPEND failures "${OUT} was left behind")
  endif()
elseif(DEFINED OUT)
  file(READ "${OUT_FILE}" want_file)
  if(NOT EXISTS "${OUT}")
    list(APPEND failures "${OUT} was not written")
  else()
    file(READ "${OUT}" written)
    if(NOT written STREQUAL want_file)
      list(APPEND failures "${OUT} differs from ${OUT_FILE}")
    endif()
  endif()
endif()

if(failures)
  list(JOIN failures "\n" report)
  message(FATAL_ERROR "${command}\n${report}")
endif()
