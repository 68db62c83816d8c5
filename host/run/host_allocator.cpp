// The host allocator that zel-run and the tests export to the module. For
// tests it can be told to refuse one request, to exercise the module's
// allocation-failure path.
#include "host/run/host_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if ZEL_HOST_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

// Hosts may call the module from several threads at once, so the counts are
// atomic; which thread's request is the k-th is then a matter of timing.
std::atomic<std::uint64_t> requests = 0; // allocations and reallocations so far
std::uint64_t refused = 0;               // 1-based request number to refuse, 0 = none
zel_host::RefusalObserver refusal_observer = nullptr;

std::atomic<std::uint64_t> held = 0;
std::atomic<std::uint64_t> limit = zel_host::default_memory_limit();
std::atomic<std::uint64_t> budget_refusals = 0;
std::atomic<std::uint64_t> last_refused_size = 0;
std::atomic<std::uint64_t> last_refused_held = 0;

bool refuse_this_request() {
  return requests.fetch_add(1, std::memory_order_relaxed) + 1 == refused;
}

void note_budget_refusal(std::uint64_t size, std::uint64_t now_held) {
  last_refused_size.store(size, std::memory_order_relaxed);
  last_refused_held.store(now_held, std::memory_order_relaxed);
  budget_refusals.fetch_add(1, std::memory_order_relaxed);
}

// Takes `more` bytes from the budget after `less` are given back (a
// reallocation does both at once); false, and nothing taken, when the bytes
// held would pass the limit.
bool take_from_budget(std::uint64_t more, std::uint64_t less, std::uint64_t reported_size) {
  std::uint64_t now = held.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t after = now - less + more;
    const std::uint64_t bound = limit.load(std::memory_order_relaxed);
    if (bound != 0 && more > less && after > bound) {
      note_budget_refusal(reported_size, now);
      return false;
    }
    if (held.compare_exchange_weak(now, after, std::memory_order_relaxed)) return true;
  }
}

void give_to_budget(std::uint64_t bytes) {
  held.fetch_sub(bytes, std::memory_order_relaxed);
}

#if !ZEL_HOST_MIMALLOC

void* small_block(std::size_t size, std::size_t alignment, bool zeroed) {
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t))
    block = std::malloc(size);
  else if (posix_memalign(&block, alignment, size) != 0)
    block = nullptr;
  if (block != nullptr && zeroed) std::memset(block, 0, size);
  return block;
}
void release_small(void* block, std::size_t, std::size_t) {
  std::free(block);
}

#else

// mimalloc's aligned entry points add the alignment to every small request
// (a 28-byte block aligned to 16 takes 48 bytes); its blocks of a multiple of
// 16 bytes lie on 16-byte boundaries anyway, so for alignments up to 16 the
// size is rounded up instead, the aligned entry kept as the fallback.
void* small_block(std::size_t size, std::size_t alignment, bool zeroed) {
  if (alignment <= 16) {
    const std::size_t rounded = alignment <= 8 ? size : (size + 15) & ~std::size_t{15};
    void* block = zeroed ? mi_zalloc(rounded) : mi_malloc(rounded);
    if (block == nullptr || reinterpret_cast<std::uintptr_t>(block) % alignment == 0) return block;
    mi_free(block);
  }
  return zeroed ? mi_zalloc_aligned(size, alignment) : mi_malloc_aligned(size, alignment);
}
// The block's size and alignment are known, but mimalloc finds both from the
// address as fast as it would check them.
void release_small(void* block, std::size_t, std::size_t) {
  mi_free(block);
}

// Blocks from here on are mappings of their own, placed on a huge-page
// boundary so that the kernel can back them with huge pages; they come zeroed.
constexpr std::size_t huge_page = std::size_t{2} << 20;

bool is_large(std::size_t size) {
  return size >= huge_page;
}

std::size_t page_size() {
  static const auto bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

std::size_t mapped_size(std::size_t size) {
  return (size + page_size() - 1) / page_size() * page_size();
}

void advise_huge_pages(void* block, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  madvise(block, mapped_size(size), MADV_HUGEPAGE); // advice only: a refusal changes nothing
#endif
}

// Maps size + one huge page and trims the ends, so that the block starts on a
// huge-page boundary (which also meets every alignment up to it).
void* large_block(std::size_t size, std::size_t alignment) {
  if (alignment > huge_page || size > SIZE_MAX - 2 * huge_page) return nullptr;
  const std::size_t length = mapped_size(size);
  void* mapping = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(mapping);
  const std::size_t head =
      (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
  if (head != 0) munmap(start, head);
  if (huge_page - head != 0) munmap(start + head + length, huge_page - head);
  advise_huge_pages(start + head, size);
  return start + head;
}

void release_large(void* block, std::size_t size) {
  munmap(block, mapped_size(size));
}

// Both sizes large: the kernel moves the pages, nothing is copied.
void* remap_large(void* block, std::size_t old_size, std::size_t alignment, std::size_t new_size) {
  if (alignment > page_size()) return nullptr;
  void* moved = mremap(block, mapped_size(old_size), mapped_size(new_size), MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  advise_huge_pages(moved, new_size);
  return moved;
}

#endif

void* any_block(std::size_t size, std::size_t alignment, bool zeroed) {
#if ZEL_HOST_MIMALLOC
  if (is_large(size)) return large_block(size, alignment);
#endif
  return small_block(size, alignment, zeroed);
}

void release_any(void* block, std::size_t size, std::size_t alignment) {
#if ZEL_HOST_MIMALLOC
  if (is_large(size)) return release_large(block, size);
#endif
  release_small(block, size, alignment);
}

void* moved_block(void* block, std::size_t old_size, std::size_t alignment, std::size_t new_size) {
#if ZEL_HOST_MIMALLOC
  if (is_large(old_size) && is_large(new_size)) {
    if (void* moved = remap_large(block, old_size, alignment, new_size)) return moved;
  }
#endif
  void* moved = any_block(new_size, alignment, false);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, old_size < new_size ? old_size : new_size);
  release_any(block, old_size, alignment);
  return moved;
}

void* budgeted_block(std::size_t size, std::size_t alignment, bool zeroed) {
  if (refuse_this_request() || !take_from_budget(size, 0, size)) return nullptr;
  void* block = any_block(size, alignment, zeroed);
  if (block == nullptr) give_to_budget(size);
  return block;
}

} // namespace

namespace zel_host {

void set_memory_limit(std::uint64_t bytes) {
  limit.store(bytes, std::memory_order_relaxed);
}
std::uint64_t memory_limit() {
  return limit.load(std::memory_order_relaxed);
}
std::uint64_t default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long bytes_per_page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || bytes_per_page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) / 4 * 3 * static_cast<std::uint64_t>(bytes_per_page);
}
std::uint64_t memory_held() {
  return held.load(std::memory_order_relaxed);
}
RefusedRequest refused_request() {
  return {budget_refusals.load(std::memory_order_relaxed),
          last_refused_size.load(std::memory_order_relaxed),
          last_refused_held.load(std::memory_order_relaxed)};
}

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
  return budgeted_block(size, alignment, false);
}

void* zel_host_allocate_zeroed(std::size_t size, std::size_t alignment) {
  return budgeted_block(size, alignment, true);
}

void* zel_host_reallocate(void* block, std::size_t old_size, std::size_t alignment,
                          std::size_t new_size) {
  if (refuse_this_request() || !take_from_budget(new_size, old_size, new_size)) return nullptr;
  void* moved = moved_block(block, old_size, alignment, new_size);
  if (moved == nullptr) held.fetch_add(old_size - new_size, std::memory_order_relaxed);
  return moved;
}

void zel_host_release(void* block, std::size_t size, std::size_t alignment) {
  if (block == nullptr) return;
  release_any(block, size, alignment);
  give_to_budget(size);
}

void zel_host_allocation_failed(std::size_t size, std::size_t alignment) {
  if (refusal_observer != nullptr) refusal_observer(size, alignment);
  std::fprintf(stderr, "zel-run: the host allocator refused %zu bytes (alignment %zu)\n", size,
               alignment);
  std::fflush(nullptr);
  std::_Exit(zel_host::allocation_refused_status);
}
}
