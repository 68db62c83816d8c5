// The metering runtime. This file is never instrumented: its functions
// neither charge nor commit.
#include "metering/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "zel/module.h"

#define ZEL_EXPORT __attribute__((visibility("default")))
// One section for the counters, in this order, so that the padding below
// stays behind them.
#define ZEL_COUNTERS __attribute__((section(".data.zel_counters")))

// The counters, each on a cache line of its own, so that threads committing
// at once contend on nothing but the counter they change. The module's code
// uses them through hidden names, which it reaches without the GOT; the
// exported names are aliases of the same storage.
extern "C" {

alignas(64) ZEL_COUNTERS ZEL_METERING_INTERNAL std::int64_t zel_fuel_remaining = 10000;
// Fixed per build by metering/CMakeLists.txt from stable inputs.
alignas(64) ZEL_COUNTERS ZEL_METERING_INTERNAL std::uint64_t zel_runtime_signature =
    ZEL_RUNTIME_SIGNATURE_START;
// Keeps the rest of the signature's line free of other data.
alignas(64) ZEL_COUNTERS ZEL_METERING_INTERNAL char zel_counters_end[64] = {};

ZEL_EXPORT extern std::int64_t __fuel_remaining __attribute__((alias("zel_fuel_remaining")));
ZEL_EXPORT extern std::uint64_t __runtime_signature __attribute__((alias("zel_runtime_signature")));

constinit __thread std::int64_t __thread_local_fuel_used = 0;
constinit __thread std::uint64_t __thread_local_runtime_signature = 0;

} // extern "C"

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
              __atomic_load_n(&zel_runtime_signature, __ATOMIC_RELAXED));
  std::exit(fuel_exhausted_status);
}

// The first thread whose charge overspent prints the signature as it stands
// and ends the process. Metered code that the exit itself runs (static
// destructors) on that thread commits too: it finds the budget spent and
// carries on, so that the exit completes.
//
// `before` is the budget that the charge of `amount` found. Where the
// subtraction wrapped around (a budget within `amount` of INT64_MIN, which a
// host may write), the budget is set to INT64_MIN, so that it stays spent
// for every charge after this one.
[[gnu::cold, gnu::noinline]] void overspent(std::int64_t before, std::int64_t amount) {
  if (before < INT64_MIN + amount)
    __atomic_store_n(&zel_fuel_remaining, INT64_MIN, __ATOMIC_RELAXED);
  if (this_thread_ends_the_process) return;
  if (__atomic_exchange_n(&exhaustion_reported, true, __ATOMIC_ACQ_REL)) wait_for_the_exit();
  this_thread_ends_the_process = true;
  end_the_process();
}

// Charges `amount` (positive) and gives the budget it found. The charge
// overspends when that budget is below the amount, which also holds where the
// subtraction would carry the budget below INT64_MIN; a budget left at
// exactly 0 is not exhausted.
std::int64_t charge(std::int64_t amount) {
  return __atomic_fetch_sub(&zel_fuel_remaining, amount, __ATOMIC_RELAXED);
}

void commit_signature() {
  const std::uint64_t signature = __thread_local_runtime_signature;
  if (signature != 0) {
    __atomic_fetch_xor(&zel_runtime_signature, signature, __ATOMIC_RELAXED);
    __thread_local_runtime_signature = 0;
  }
}

// Out of the commit's way, so that the commit needs no stack frame.
[[gnu::cold, gnu::noinline]] void overspent_then_commit_signature(std::int64_t before,
                                                                  std::int64_t amount) {
  overspent(before, amount);
  commit_signature();
}

} // namespace

extern "C" {

void __check_fuel(std::int64_t amount) {
  const std::int64_t before = charge(amount);
  if (before < amount) overspent(before, amount);
}

// Fuel first: on exhaustion the printed signature lacks this thread's
// pending constants.
void __commit_tls() {
  const std::int64_t fuel = __thread_local_fuel_used;
  if (fuel >= 1) {
    __thread_local_fuel_used = 0;
    const std::int64_t before = charge(fuel);
    if (before < fuel) return overspent_then_commit_signature(before, fuel);
  }
  commit_signature();
}
}
