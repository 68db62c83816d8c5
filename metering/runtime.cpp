// The metering runtime. This file is never instrumented: its functions
// neither charge nor commit.
#include "metering/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "zel/module.h"

#define ZEL_EXPORT __attribute__((visibility("default")))

namespace {
constexpr int fuel_exhausted_status = 87;

// Set by the one thread that reports the exhaustion and ends the process.
bool exhaustion_reported = false;
constinit __thread bool this_thread_ends_the_process = false;

// Every other thread that overspends waits here until the exit takes the
// process down: one line is printed, and exit runs on one thread only.
[[noreturn]] void wait_for_the_exit() {
  for (;;)
    pause();
}

[[noreturn]] void end_the_process() {
  std::printf("\nRuntime signature: %lu\n",
              __atomic_load_n(&__runtime_signature, __ATOMIC_RELAXED));
  std::exit(fuel_exhausted_status);
}
} // namespace

extern "C" {

ZEL_EXPORT std::int64_t __fuel_remaining = 10000;
// Fixed per build by metering/CMakeLists.txt from stable inputs.
ZEL_EXPORT std::uint64_t __runtime_signature = ZEL_RUNTIME_SIGNATURE_START;

constinit __thread std::int64_t __thread_local_fuel_used = 0;
constinit __thread std::uint64_t __thread_local_runtime_signature = 0;

// The first thread whose subtraction leaves the budget below zero prints the
// signature as it stands and ends the process; a budget of exactly 0 is not
// exhausted. Metered code that the exit itself runs (static destructors) on
// that thread commits too: it finds the budget spent and carries on, so that
// the exit completes.
void __check_fuel(std::int64_t amount) {
  const std::int64_t left = __atomic_sub_fetch(&__fuel_remaining, amount, __ATOMIC_RELAXED);
  if (left >= 0 || this_thread_ends_the_process) return;
  if (__atomic_exchange_n(&exhaustion_reported, true, __ATOMIC_ACQ_REL)) wait_for_the_exit();
  this_thread_ends_the_process = true;
  end_the_process();
}

// Fuel first: on exhaustion the printed signature lacks this thread's
// pending constants.
void __commit_tls() {
  const std::int64_t fuel = __thread_local_fuel_used;
  if (fuel >= 1) {
    __check_fuel(fuel);
    __thread_local_fuel_used = 0;
  }
  const std::uint64_t signature = __thread_local_runtime_signature;
  if (signature != 0) {
    __atomic_fetch_xor(&__runtime_signature, signature, __ATOMIC_RELAXED);
    __thread_local_runtime_signature = 0;
  }
}
}
