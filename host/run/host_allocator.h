// The host side of the module's memory: the zel_host_* functions of
// zel/module.h, exported by every program that loads the module.
//
// Small blocks come from mimalloc, which keeps no header per block (its pages
// hold blocks of one size class); blocks of 2 MiB and more are mappings of
// their own, released by their size, and backed by transparent huge pages
// where the system allows them. Sanitized builds take every block from the C library,
// whose blocks the sanitizers watch.
//
// Every request counts against a memory budget: the bytes held (the sizes of
// the live blocks, as requested) never pass the limit; a request that would
// is refused, and the module then calls zel_host_allocation_failed. Each
// thread draws from the budget ahead of its requests, in chunks of 64 KiB,
// and keeps at most 128 KiB so drawn and not yet used: with several threads
// allocating at once, a request may be refused that much early for every
// other thread (with one thread, exactly at the limit).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zel/module.h"

namespace zel_host {

// Exit status of a process whose allocator refused a request of the module.
constexpr int allocation_refused_status = 89;

// The budget in bytes; 0 lifts it. The default is default_memory_limit().
void set_memory_limit(std::uint64_t bytes);
std::uint64_t memory_limit();
// Three quarters of the machine's physical memory.
std::uint64_t default_memory_limit();
// The bytes the live blocks hold now (exact while no other thread allocates
// or releases).
std::uint64_t memory_held();

// The last request the budget refused, if any: what was asked for and what
// was held at that moment.
struct RefusedRequest {
  std::uint64_t count = 0; // requests refused by the budget so far
  std::uint64_t size = 0;  // the last one's size in bytes (for a reallocation: its new size)
  std::uint64_t held = 0;  // the bytes held when it came
};
RefusedRequest refused_request();

// Refuse the calling thread's k-th allocation or reallocation from now on
// (1-based; 0 = never), and the requests it made since.
void refuse_allocation_request(std::uint64_t k);
std::uint64_t allocation_requests();

// Called by the allocation-failure handler with the refused request, before
// it reports it and ends the process: lets a test look at the state of the
// process at that moment (the module's counters, the reports so far).
using RefusalObserver = void (*)(std::size_t size, std::size_t alignment);
void observe_refusal(RefusalObserver observer);

} // namespace zel_host
