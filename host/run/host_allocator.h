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
// The bytes the live blocks hold now, the host's own among them while they
// are counted (count_host_memory) (exact while no other thread allocates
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
// process at that moment (the module's counters, the reports so far). Gives
// the observer it replaces.
using RefusalObserver = void (*)(std::size_t size, std::size_t alignment);
RefusalObserver observe_refusal(RefusalObserver observer);

// The host's own memory under the same budget. While counted
// (count_host_memory(true) to (false)), the blocks of the program's global
// operator new (which zel-run replaces: host/run/host_memory.cpp) are drawn
// from the budget beside the module's: what the runner reads and checks, the
// module's reports. Such a block that would pass the limit is refused as a
// request of the module is: the allocation-failure handler ends the process
// (allocation_refused_status). Only what was drawn is given back, so that a
// block taken before the count started and released during it cannot
// unbalance the budget (it lets the host's count fall short by its size).
void count_host_memory(bool counted);
bool host_memory_counted();
// For the replaced operator new: draws a block's bytes from the budget
// (false, and nothing drawn, when they would pass the limit), and gives them
// back. Nothing is drawn while the count is off.
bool take_host_bytes(std::size_t bytes);
void give_host_bytes(std::size_t bytes);

} // namespace zel_host
