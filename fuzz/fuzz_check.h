// How a fuzz target states what must hold: a broken expectation prints what
// was expected and aborts, which libFuzzer reports as a crash with the input
// saved.
//
// The message goes to a copy of standard error taken before libFuzzer starts,
// so that it stays visible when the fuzzer runs with -close_fd_mask=2 (which
// silences the module's failure reports).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zel_fuzz {

inline const int report_fd = dup(STDERR_FILENO);

} // namespace zel_fuzz

#define ZEL_FUZZ_CHECK(condition)                                                                  \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      dprintf(zel_fuzz::report_fd, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);        \
      std::abort();                                                                                \
    }                                                                                              \
  } while (false)
