// zel-run's global operator new and delete. Every block of the runner's own
// C++ code (the clauses it reads or generates, its unit propagation, the
// module's reports, the JSON it writes) and of the decoders it reads through
// comes from here; while a worker counts the host's memory
// (count_host_memory), each block counts against the module's budget by its
// usable size, so that the memory limit bounds the whole run. Programs that
// only load the module (the tests) keep the standard operators.
//
// ThreadSanitizer's runtime keeps operator new and delete for itself; there
// its allocator tells hooks of every block instead, which count the same.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "host/run/host_allocator.h"

namespace {

constexpr std::size_t default_alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

} // namespace

#if __has_feature(thread_sanitizer)

#include <sanitizer/allocator_interface.h>

namespace {

void count_block(const volatile void*, std::size_t size) {
  if (zel_host::host_memory_counted() && !zel_host::take_host_bytes(size))
    zel_host_allocation_failed(size, default_alignment);
}

void uncount_block(const volatile void* block) {
  if (zel_host::host_memory_counted())
    zel_host::give_host_bytes(__sanitizer_get_allocated_size(const_cast<const void*>(block)));
}

[[maybe_unused]] const int hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(count_block, uncount_block);

} // namespace

#else

namespace {

void* block_of(std::size_t size, std::size_t alignment) {
  if (alignment <= default_alignment) return std::malloc(size);
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

// A block, or nullptr when the system has none (after the new-handler, as
// the standard operators do); a block past the budget ends the process.
void* obtain(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  void* block = block_of(size, alignment);
  while (block == nullptr) {
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();
    block = block_of(size, alignment);
  }
  if (zel_host::host_memory_counted() && !zel_host::take_host_bytes(malloc_usable_size(block))) {
    std::free(block);
    zel_host_allocation_failed(size, alignment);
  }
  return block;
}

void* obtain_or_throw(std::size_t size, std::size_t alignment) {
  void* block = obtain(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* obtain_or_null(std::size_t size, std::size_t alignment) noexcept {
  try {
    return obtain(size, alignment);
  } catch (const std::bad_alloc&) { // thrown by a new-handler
    return nullptr;
  }
}

void give_back(void* block) noexcept {
  if (block == nullptr) return;
  if (zel_host::host_memory_counted()) zel_host::give_host_bytes(malloc_usable_size(block));
  std::free(block);
}

std::size_t alignment_of(std::align_val_t alignment) {
  return static_cast<std::size_t>(alignment);
}

} // namespace

void* operator new(std::size_t size) {
  return obtain_or_throw(size, default_alignment);
}
void* operator new[](std::size_t size) {
  return obtain_or_throw(size, default_alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return obtain_or_throw(size, alignment_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return obtain_or_throw(size, alignment_of(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return obtain_or_null(size, default_alignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return obtain_or_null(size, default_alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return obtain_or_null(size, alignment_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return obtain_or_null(size, alignment_of(alignment));
}

// Released by the block's own usable size, whatever size the caller states.
void operator delete(void* block) noexcept {
  give_back(block);
}
void operator delete[](void* block) noexcept {
  give_back(block);
}
void operator delete(void* block, std::size_t) noexcept {
  give_back(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  give_back(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  give_back(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  give_back(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  give_back(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  give_back(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  give_back(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  give_back(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  give_back(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  give_back(block);
}

#endif
