// The host allocator that zel-run and the tests export to the module: the C
// library's allocation with the requested alignment. For tests it can be
// told to refuse one request, to exercise the module's allocation-failure path.
#include "host/host_allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Hosts may call the module from several threads at once, so the count is
// atomic; which thread's request is the k-th is then a matter of timing.
std::atomic<std::uint64_t> requests = 0; // allocations and reallocations so far
std::uint64_t refused = 0;               // 1-based request number to refuse, 0 = none
zel_host::RefusalObserver refusal_observer = nullptr;

bool refuse_this_request() {
  return requests.fetch_add(1, std::memory_order_relaxed) + 1 == refused;
}

void* aligned_block(std::size_t size, std::size_t alignment) {
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

} // namespace

namespace zel_host {

void refuse_allocation_request(std::uint64_t k) {
  refused = k, requests = 0;
}
std::uint64_t allocation_requests() {
  return requests.load(std::memory_order_relaxed);
}
void observe_refusal(RefusalObserver observer) {
  refusal_observer = observer;
}

} // namespace zel_host

extern "C" {

void* zel_host_allocate(std::size_t size, std::size_t alignment) {
  if (refuse_this_request()) return nullptr;
  return aligned_block(size, alignment);
}

void* zel_host_allocate_zeroed(std::size_t size, std::size_t alignment) {
  if (refuse_this_request()) return nullptr;
  void* block = aligned_block(size, alignment);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void* zel_host_reallocate(void* block, std::size_t old_size, std::size_t alignment,
                          std::size_t new_size) {
  if (refuse_this_request()) return nullptr;
  if (alignment <= alignof(std::max_align_t)) return std::realloc(block, new_size);
  void* moved = aligned_block(new_size, alignment);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
  std::free(block);
  return moved;
}

void zel_host_release(void* block, std::size_t, std::size_t) {
  std::free(block);
}

void zel_host_allocation_failed(std::size_t size, std::size_t alignment) {
  if (refusal_observer != nullptr) refusal_observer(size, alignment);
  std::fprintf(stderr, "zel-run: the host allocator refused %zu bytes (alignment %zu)\n", size,
               alignment);
  std::fflush(nullptr);
  std::_Exit(zel_host::allocation_refused_status);
}
}
