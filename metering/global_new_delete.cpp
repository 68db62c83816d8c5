// The global operator new and delete of the module, every variant, routed to
// the accounted host allocator. Built with hidden visibility, so they serve
// the module's own code and the statically linked C++ runtime without
// replacing the host's.
//
// The host's release needs the block's size, so only sized releases can be
// honoured; the module is built with sized deallocation and every container
// it uses releases that way. A request of 0 bytes is served as 1 byte, on
// both sides, so that the host never sees a size of 0.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "metering/allocator.h"

namespace {

constexpr std::size_t default_alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

std::size_t nonzero(std::size_t size) {
  return size == 0 ? 1 : size;
}

void* obtain(std::size_t size, std::size_t alignment) {
  return zel_metering::allocate(nonzero(size), alignment);
}

void give_back(void* block, std::size_t size, std::size_t alignment) {
  if (block != nullptr) zel_metering::release(block, nonzero(size), alignment);
}

[[noreturn]] void unsized_release() {
  std::fputs("module: a block was released without its size; the host allocator needs it\n",
             stderr);
  std::abort();
}

std::size_t alignment_of(std::align_val_t alignment) {
  return static_cast<std::size_t>(alignment);
}

} // namespace

void* operator new(std::size_t size) {
  return obtain(size, default_alignment);
}
void* operator new[](std::size_t size) {
  return obtain(size, default_alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return obtain(size, default_alignment);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return obtain(size, default_alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return obtain(size, alignment_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return obtain(size, alignment_of(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return obtain(size, alignment_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return obtain(size, alignment_of(alignment));
}

void operator delete(void* block, std::size_t size) noexcept {
  give_back(block, size, default_alignment);
}
void operator delete[](void* block, std::size_t size) noexcept {
  give_back(block, size, default_alignment);
}
void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
  give_back(block, size, alignment_of(alignment));
}
void operator delete[](void* block, std::size_t size, std::align_val_t alignment) noexcept {
  give_back(block, size, alignment_of(alignment));
}

// Unsized forms: only a null block can be released without its size.
void operator delete(void* block) noexcept {
  if (block != nullptr) unsized_release();
}
void operator delete[](void* block) noexcept {
  if (block != nullptr) unsized_release();
}
void operator delete(void* block, std::align_val_t) noexcept {
  if (block != nullptr) unsized_release();
}
void operator delete[](void* block, std::align_val_t) noexcept {
  if (block != nullptr) unsized_release();
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  if (block != nullptr) unsized_release();
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  if (block != nullptr) unsized_release();
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  if (block != nullptr) unsized_release();
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  if (block != nullptr) unsized_release();
}
