// The metering runtime inside the module: the per-thread accumulators that
// every metered block updates, and the flush of them into the exported
// counters __fuel_remaining and __runtime_signature (zel/module.h).
//
// The metering pass adds the block updates and the commits at returns by
// itself; code calls __commit_tls directly only where a long stretch runs
// without returning and must still meet the budget.
#pragma once

#include <cstdint>

#define ZEL_METERING_INTERNAL __attribute__((visibility("hidden")))
// Initial-exec: an access is a thread-pointer read plus a fixed offset, with
// no call, also in a shared library that is loaded with dlopen.
#define ZEL_METERING_ACCUMULATOR ZEL_METERING_INTERNAL __attribute__((tls_model("initial-exec")))

extern "C" {

// Fuel charged on this thread since its last commit.
extern __thread std::int64_t __thread_local_fuel_used ZEL_METERING_ACCUMULATOR;
// XOR of the block constants mixed on this thread since its last commit.
extern __thread std::uint64_t __thread_local_runtime_signature ZEL_METERING_ACCUMULATOR;

// Flushes the calling thread's accumulators into the exported counters,
// fuel first. Returns unless the flush exhausts the budget.
ZEL_METERING_INTERNAL void __commit_tls();

// Charges `amount` (positive) to __fuel_remaining. When that leaves the
// budget below zero it prints "\nRuntime signature: %lu\n" with the current
// signature and exits the process with status 87.
ZEL_METERING_INTERNAL void __check_fuel(std::int64_t amount);
}
