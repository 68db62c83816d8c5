// How a fuzz target states what must hold: a broken expectation prints what
// was expected and the input's size, and aborts, which libFuzzer reports as
// a crash with the input saved.
#pragma once

#include <cstdio>
#include <cstdlib>

#define ZEL_FUZZ_CHECK(condition)                                                                  \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);                \
      std::abort();                                                                                \
    }                                                                                              \
  } while (false)
