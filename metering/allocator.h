// Memory accounting: the module's one path to the host's allocator.
//
// Every allocation of the module, its containers and library code included,
// comes through these functions (the global operator new and delete, and the
// solver's own arrays, forward here). Each updates the exported memory
// counters immediately before it calls the host, with relaxed atomics, in a
// fixed order.
//
// They are inline, and always inlined: in the metered module every return
// of a function of its own ends with a commit of the metering, and the
// set-up asks for a block per clause, so an out-of-line accounting would
// add a call and a commit to each of hundreds of thousands of requests. The
// callers do the counting in their own bodies instead; only the host's
// functions are called.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel/module.h"

namespace zel_metering {

namespace accounting {

[[gnu::always_inline]] inline std::int64_t fetch_add(std::int64_t& counter, std::int64_t amount) {
  return __atomic_fetch_add(&counter, amount, __ATOMIC_RELAXED);
}

// The peak samples the usage as it stood before a request: an atomic maximum,
// one read-modify-write that the code generator builds as a compare-and-store
// loop where the processor has no maximum instruction. Being one operation
// for the metering, it charges the same fuel whatever the peak holds and
// however often the store is retried, so a call's fuel never depends on
// earlier calls or on other threads.
[[gnu::always_inline]] inline void raise_peak(std::int64_t usage) {
  __atomic_fetch_max(&__max_memory_usage, usage, __ATOMIC_RELAXED);
}

[[gnu::always_inline]] inline void count_allocation(std::size_t size) {
  const auto amount = static_cast<std::int64_t>(size);
  const std::int64_t before = fetch_add(__curr_memory_usage, amount);
  fetch_add(__total_memory_usage, amount);
  raise_peak(before);
}

// A refused request stays in the counters; the host's handler never returns.
[[gnu::always_inline]] inline void* granted(void* block, std::size_t size, std::size_t alignment) {
  if (block == nullptr) zel_host_allocation_failed(size, alignment);
  return block;
}

} // namespace accounting

[[gnu::always_inline]] inline void* allocate(std::size_t size, std::size_t alignment) {
  accounting::count_allocation(size);
  return accounting::granted(zel_host_allocate(size, alignment), size, alignment);
}

[[gnu::always_inline]] inline void* allocate_zeroed(std::size_t size, std::size_t alignment) {
  accounting::count_allocation(size);
  return accounting::granted(zel_host_allocate_zeroed(size, alignment), size, alignment);
}

[[gnu::always_inline]] inline void* reallocate(void* block, std::size_t old_size,
                                               std::size_t alignment, std::size_t new_size) {
  const auto change = static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(old_size);
  const std::int64_t before = accounting::fetch_add(__curr_memory_usage, change);
  accounting::fetch_add(__total_memory_usage, change > 0 ? change : 0);
  accounting::raise_peak(before);
  return accounting::granted(zel_host_reallocate(block, old_size, alignment, new_size), new_size,
                             alignment);
}

[[gnu::always_inline]] inline void release(void* block, std::size_t size, std::size_t alignment) {
  accounting::fetch_add(__curr_memory_usage, -static_cast<std::int64_t>(size));
  zel_host_release(block, size, alignment);
}

} // namespace zel_metering
