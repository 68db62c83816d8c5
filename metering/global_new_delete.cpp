// The global operator new and delete of the module's own code, routed to the
// accounted host allocator. Built with hidden visibility, so they serve the
// module without replacing the host's.
//
// The module's code is compiled with sized deallocation, so every release it
// makes states the size it asked for, and a block is exactly the requested
// bytes: the counters see what the code asks for. The forms of release
// without a size are left out on purpose: code that needed one would leave
// it undefined in the module, which the module's import check refuses. The
// prebuilt C++ runtime, which does release without a size, has its own
// operator new and delete (runtime_memory.cpp).
#include <new>

#include "metering/allocator.h"

namespace {

constexpr std::size_t default_alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// The host is never asked for 0 bytes; a request of 0 still gets a block of
// its own, of 1 byte.
std::size_t block_size(std::size_t size) {
  return size == 0 ? 1 : size;
}

void* obtain(std::size_t size, std::size_t alignment) {
  return zel_metering::allocate(block_size(size), alignment);
}

void give_back(void* bytes, std::size_t size, std::size_t alignment) {
  if (bytes != nullptr) zel_metering::release(bytes, block_size(size), alignment);
}

std::size_t alignment_of(std::align_val_t alignment) {
  return static_cast<std::size_t>(alignment);
}

} // namespace

// A refused request never returns (the host's handler ends the process), so
// the nothrow forms are the same as the others.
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

void operator delete(void* bytes, std::size_t size) noexcept {
  give_back(bytes, size, default_alignment);
}
void operator delete[](void* bytes, std::size_t size) noexcept {
  give_back(bytes, size, default_alignment);
}
void operator delete(void* bytes, std::size_t size, std::align_val_t alignment) noexcept {
  give_back(bytes, size, alignment_of(alignment));
}
void operator delete[](void* bytes, std::size_t size, std::align_val_t alignment) noexcept {
  give_back(bytes, size, alignment_of(alignment));
}
