# Sanitized builds of the whole tree: the libraries, the three module variants,
# the host runner, the tests and GoogleTest itself.
#
# ZEL_SANITIZERS lists clang's -fsanitize groups, e.g. "address;undefined" or
# "thread". Every report ends the process (no recovery), so a test that
# triggers one fails. The modules are shared libraries loaded with dlopen:
# they are instrumented but carry no sanitizer runtime of their own; their
# __asan_*/__tsan_*/__ubsan_* references resolve to the runtime that the
# loading program links (clang links it into executables only).
#
# ZEL_FUZZ adds libFuzzer's coverage instrumentation to the same code, for
# the fuzz targets in fuzz/.
set(ZEL_SANITIZERS "" CACHE STRING "clang -fsanitize groups for the whole build (; separated)")
option(ZEL_FUZZ "Build the libFuzzer targets of fuzz/ (needs ZEL_SANITIZERS)" OFF)

if(ZEL_SANITIZERS)
  list(JOIN ZEL_SANITIZERS "," zel_sanitize)
  add_compile_options(-fsanitize=${zel_sanitize} -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${zel_sanitize})
endif()

if(ZEL_FUZZ)
  if(NOT ZEL_SANITIZERS)
    message(FATAL_ERROR "ZEL_FUZZ needs a sanitized build (ZEL_SANITIZERS)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
