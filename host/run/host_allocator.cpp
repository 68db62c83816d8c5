// The host allocator that zel-run and the tests export to the module. For
// tests it can be told to refuse one request, to exercise the module's
// allocation-failure path.
#include "host/run/host_allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#if ZEL_HOST_MIMALLOC
#include <mimalloc.h>
#endif

namespace {

// The budget. `drawn` counts the bytes of the live blocks plus what every
// thread has drawn ahead of its requests (its reserve): a thread serves its
// requests from its reserve and touches the shared count only to draw a
// chunk more or to give back what it holds beyond two chunks, so that
// threads calling the module at once do not all update one cache line. The
// count never passes the limit, so neither do the blocks held; a request is
// refused when the blocks held, the request and the other threads' reserves
// would pass it, which is at most reserve_slack bytes per other thread
// early (and exact for a single thread, which can always use its own
// reserve).
constexpr std::uint64_t reserve_chunk = std::uint64_t{64} << 10;
constexpr std::uint64_t reserve_slack = 2 * reserve_chunk;

struct alignas(64) SharedBudget {
  std::atomic<std::uint64_t> drawn = 0;
};
struct alignas(64) Limit {
  std::atomic<std::uint64_t> bytes = zel_host::default_memory_limit();
  // Changes with every new limit: a reserve drawn under another limit is
  // given back before the next request. Never 0, the generation of a
  // thread not yet in the registry.
  std::atomic<std::uint64_t> generation = 1;
};
SharedBudget budget;
Limit limit;

// What one thread keeps of its own. Its reserve is written by the thread
// alone; memory_held() reads it from another thread, hence the atomic (a
// plain load and store on every target).
struct ThreadBudget {
  std::atomic<std::uint64_t> reserve = 0;
  std::uint64_t generation = 0; // of the limit its reserve was drawn under
  std::uint64_t requests = 0;   // allocations and reallocations of this thread
  std::uint64_t refused = 0;    // 1-based request number to refuse, 0 = none
  bool registered = false;
};
constinit thread_local ThreadBudget this_thread;

// The threads that hold a reserve, for memory_held() and for the exit of a
// thread, which gives its reserve back.
std::mutex registry_lock;
// Never destroyed: other threads may still allocate, and end, while one of
// them runs the process's exit handlers.
std::vector<ThreadBudget*>& registry() {
  static auto* const threads = new std::vector<ThreadBudget*>;
  return *threads;
}
pthread_key_t exit_key;

void give_back(ThreadBudget& thread, std::uint64_t bytes) {
  thread.reserve.store(thread.reserve.load(std::memory_order_relaxed) - bytes,
                       std::memory_order_relaxed);
  budget.drawn.fetch_sub(bytes, std::memory_order_relaxed);
}

void unregister(ThreadBudget& thread) {
  std::erase(registry(), &thread);
  thread.registered = false;
  thread.generation = 0;
}

void on_thread_exit(void* state) {
  auto& thread = *static_cast<ThreadBudget*>(state);
  const std::lock_guard hold(registry_lock);
  give_back(thread, thread.reserve.load(std::memory_order_relaxed));
  unregister(thread);
}

// A forked child has only the thread that forked: the reserves of the
// others are no longer anybody's.
void lock_registry() {
  registry_lock.lock();
}
void unlock_registry() {
  registry_lock.unlock();
}
void keep_only_this_thread() {
  std::erase_if(registry(), [](ThreadBudget* thread) {
    if (thread == &this_thread) return false;
    budget.drawn.fetch_sub(thread->reserve.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
    return true;
  });
  registry_lock.unlock();
}

void register_thread(ThreadBudget& thread) {
  static const bool ready = [] {
    pthread_key_create(&exit_key, on_thread_exit);
    pthread_atfork(lock_registry, unlock_registry, keep_only_this_thread);
    return true;
  }();
  (void)ready;
  const std::lock_guard hold(registry_lock);
  registry().push_back(&thread);
  thread.registered = true;
  pthread_setspecific(exit_key, &thread);
}

std::uint64_t held_now() {
  const std::lock_guard hold(registry_lock);
  std::uint64_t reserves = 0;
  for (const ThreadBudget* thread : registry())
    reserves += thread->reserve.load(std::memory_order_relaxed);
  return budget.drawn.load(std::memory_order_relaxed) - reserves;
}

// The calling thread's budget, known to the registry before its reserve
// holds anything.
ThreadBudget& current_thread() {
  ThreadBudget& thread = this_thread;
  if (!thread.registered) [[unlikely]]
    register_thread(thread);
  return thread;
}

zel_host::RefusalObserver refusal_observer = nullptr;

// The host's own blocks while they are counted (count_host_memory): the bytes
// they have drawn from the budget, straight from the shared count.
std::atomic<bool> host_counted = false;
std::atomic<std::uint64_t> host_drawn = 0;
std::atomic<std::uint64_t> budget_refusals = 0;
std::atomic<std::uint64_t> last_refused_size = 0;
std::atomic<std::uint64_t> last_refused_held = 0;

bool refuse_this_request() {
  ThreadBudget& thread = this_thread;
  return ++thread.requests == thread.refused;
}

void note_budget_refusal(std::uint64_t size) {
  last_refused_size.store(size, std::memory_order_relaxed);
  last_refused_held.store(held_now(), std::memory_order_relaxed);
  budget_refusals.fetch_add(1, std::memory_order_relaxed);
}

// Adds at least `bytes` to the thread's reserve, a chunk more where the
// limit leaves room; false, and nothing drawn, when even `bytes` would pass
// it.
bool draw(ThreadBudget& thread, std::uint64_t bytes) {
  std::uint64_t now = budget.drawn.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t bound = limit.bytes.load(std::memory_order_relaxed);
    std::uint64_t wanted = bytes + std::min(reserve_chunk, ~std::uint64_t{0} - bytes);
    if (bound != 0) {
      if (now > bound || bound - now < bytes) return false;
      wanted = std::min(wanted, bound - now);
    }
    if (budget.drawn.compare_exchange_weak(now, now + wanted, std::memory_order_relaxed)) {
      thread.reserve.store(thread.reserve.load(std::memory_order_relaxed) + wanted,
                           std::memory_order_relaxed);
      return true;
    }
  }
}

// A reserve past the slack goes back, down to one chunk.
void trim(ThreadBudget& thread) {
  const std::uint64_t reserve = thread.reserve.load(std::memory_order_relaxed);
  if (reserve > reserve_slack) give_back(thread, reserve - reserve_chunk);
}

// take_from_budget() past its common case: the first request of a thread
// or of a new limit, a reserve too small, or one grown past the slack.
[[gnu::noinline]] bool take_slowly(std::uint64_t more, std::uint64_t less,
                                   std::uint64_t reported_size) {
  ThreadBudget& thread = current_thread();
  if (const std::uint64_t generation = limit.generation.load(std::memory_order_relaxed);
      thread.generation != generation) {
    give_back(thread, thread.reserve.load(std::memory_order_relaxed));
    thread.generation = generation;
  }
  const std::uint64_t reserve = thread.reserve.load(std::memory_order_relaxed);
  if (more <= less) {
    thread.reserve.store(reserve + (less - more), std::memory_order_relaxed);
    trim(thread);
    return true;
  }
  const std::uint64_t needed = more - less;
  if (needed > reserve && !draw(thread, needed - reserve)) {
    note_budget_refusal(reported_size);
    return false;
  }
  thread.reserve.store(thread.reserve.load(std::memory_order_relaxed) - needed,
                       std::memory_order_relaxed);
  return true;
}

// Takes `more` bytes from the budget after `less` are given back (a
// reallocation does both at once); false, and nothing taken, when the bytes
// held would pass the limit. A shrink always succeeds. Most requests only
// move bytes between the block and the thread's reserve.
bool take_from_budget(std::uint64_t more, std::uint64_t less, std::uint64_t reported_size) {
  ThreadBudget& thread = this_thread;
  const std::uint64_t reserve = thread.reserve.load(std::memory_order_relaxed);
  if (thread.generation == limit.generation.load(std::memory_order_relaxed)) [[likely]] {
    if (more > less && more - less <= reserve) {
      thread.reserve.store(reserve - (more - less), std::memory_order_relaxed);
      return true;
    }
    if (more <= less && reserve + (less - more) <= reserve_slack) {
      thread.reserve.store(reserve + (less - more), std::memory_order_relaxed);
      return true;
    }
  }
  return take_slowly(more, less, reported_size);
}

// Takes `bytes` whatever the limit: for a block that stays held after all
// (a reallocation that failed to shrink it).
void take_back(std::uint64_t bytes) {
  ThreadBudget& thread = current_thread();
  const std::uint64_t reserve = thread.reserve.load(std::memory_order_relaxed);
  const std::uint64_t from_reserve = std::min(reserve, bytes);
  thread.reserve.store(reserve - from_reserve, std::memory_order_relaxed);
  if (bytes > from_reserve) budget.drawn.fetch_add(bytes - from_reserve, std::memory_order_relaxed);
}

void give_to_budget(std::uint64_t bytes) {
  take_from_budget(0, bytes, 0);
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
  limit.bytes.store(bytes, std::memory_order_relaxed);
  limit.generation.fetch_add(1, std::memory_order_relaxed);
}
std::uint64_t memory_limit() {
  return limit.bytes.load(std::memory_order_relaxed);
}
std::uint64_t default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long bytes_per_page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || bytes_per_page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) / 4 * 3 * static_cast<std::uint64_t>(bytes_per_page);
}
std::uint64_t memory_held() {
  return held_now();
}
RefusedRequest refused_request() {
  return {budget_refusals.load(std::memory_order_relaxed),
          last_refused_size.load(std::memory_order_relaxed),
          last_refused_held.load(std::memory_order_relaxed)};
}

void refuse_allocation_request(std::uint64_t k) {
  this_thread.refused = k, this_thread.requests = 0;
}
std::uint64_t allocation_requests() {
  return this_thread.requests;
}
RefusalObserver observe_refusal(RefusalObserver observer) {
  return std::exchange(refusal_observer, observer);
}

void count_host_memory(bool counted) {
  budget.drawn.fetch_sub(host_drawn.exchange(0, std::memory_order_relaxed),
                         std::memory_order_relaxed);
  host_counted.store(counted, std::memory_order_relaxed);
}
bool host_memory_counted() {
  return host_counted.load(std::memory_order_relaxed);
}
bool take_host_bytes(std::size_t bytes) {
  if (!host_memory_counted()) return true;
  std::uint64_t now = budget.drawn.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t bound = limit.bytes.load(std::memory_order_relaxed);
    if (bound != 0 && (now > bound || bound - now < bytes)) {
      note_budget_refusal(bytes);
      return false;
    }
    if (budget.drawn.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed)) break;
  }
  host_drawn.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}
void give_host_bytes(std::size_t bytes) {
  if (!host_memory_counted()) return;
  std::uint64_t drawn = host_drawn.load(std::memory_order_relaxed);
  std::uint64_t given = 0;
  do
    given = std::min<std::uint64_t>(drawn, bytes);
  while (!host_drawn.compare_exchange_weak(drawn, drawn - given, std::memory_order_relaxed));
  budget.drawn.fetch_sub(given, std::memory_order_relaxed);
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
  // The old block is still held: the budget goes back to what it was.
  if (moved == nullptr) {
    if (new_size > old_size)
      give_to_budget(new_size - old_size);
    else
      take_back(old_size - new_size);
  }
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
