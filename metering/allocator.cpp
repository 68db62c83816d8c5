#include "metering/allocator.h"

#include <cstdint>

#include "zel/module.h"

#define ZEL_EXPORT __attribute__((visibility("default")))

extern "C" {
ZEL_EXPORT std::int64_t __curr_memory_usage = 0;
ZEL_EXPORT std::int64_t __max_memory_usage = 0;
ZEL_EXPORT std::int64_t __total_memory_usage = 0;
}

namespace zel_metering {
namespace {

std::int64_t fetch_add(std::int64_t& counter, std::int64_t amount) {
  return __atomic_fetch_add(&counter, amount, __ATOMIC_RELAXED);
}

// The peak samples the usage as it stood before a request: an atomic maximum,
// one read-modify-write that the code generator builds as a compare-and-store
// loop where the processor has no maximum instruction. Being one operation
// for the metering, it charges the same fuel whatever the peak holds and
// however often the store is retried, so a call's fuel never depends on
// earlier calls or on other threads.
void raise_peak(std::int64_t usage) {
  __atomic_fetch_max(&__max_memory_usage, usage, __ATOMIC_RELAXED);
}

void account_allocation(std::size_t size) {
  const auto amount = static_cast<std::int64_t>(size);
  const std::int64_t before = fetch_add(__curr_memory_usage, amount);
  fetch_add(__total_memory_usage, amount);
  raise_peak(before);
}

// A refused request stays in the counters; the host's handler never returns.
void* granted(void* block, std::size_t size, std::size_t alignment) {
  if (block == nullptr) zel_host_allocation_failed(size, alignment);
  return block;
}

} // namespace

void* allocate(std::size_t size, std::size_t alignment) {
  account_allocation(size);
  return granted(zel_host_allocate(size, alignment), size, alignment);
}

void* allocate_zeroed(std::size_t size, std::size_t alignment) {
  account_allocation(size);
  return granted(zel_host_allocate_zeroed(size, alignment), size, alignment);
}

void* reallocate(void* block, std::size_t old_size, std::size_t alignment, std::size_t new_size) {
  const auto change = static_cast<std::int64_t>(new_size) - static_cast<std::int64_t>(old_size);
  const std::int64_t before = fetch_add(__curr_memory_usage, change);
  fetch_add(__total_memory_usage, change > 0 ? change : 0);
  raise_peak(before);
  return granted(zel_host_reallocate(block, old_size, alignment, new_size), new_size, alignment);
}

void release(void* block, std::size_t size, std::size_t alignment) {
  fetch_add(__curr_memory_usage, -static_cast<std::int64_t>(size));
  zel_host_release(block, size, alignment);
}

} // namespace zel_metering
