// The global operator new and delete of the module, every variant, routed to
// the accounted host allocator. Built with hidden visibility, so they serve
// the module's own code and the statically linked C++ runtime without
// replacing the host's.
//
// The host's release needs a block's size, but parts of the prebuilt C++
// runtime release without it (the strings inside standard exceptions, for
// one). So every block carries its size in a header in front of the bytes
// handed out: 16 bytes, or the requested alignment when that is larger, which
// keeps the bytes aligned. The counters account blocks as the host sees them,
// header included; a request of 0 bytes is a block of just the header.
#include <cstdint>
#include <new>

#include "metering/allocator.h"

namespace {

constexpr std::size_t default_alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

std::size_t header_size(std::size_t alignment) {
  return alignment > default_alignment ? alignment : default_alignment;
}

std::size_t& stored_size(void* bytes) {
  return static_cast<std::size_t*>(bytes)[-1];
}

void* obtain(std::size_t size, std::size_t alignment) {
  const std::size_t header = header_size(alignment);
  auto* block = static_cast<unsigned char*>(zel_metering::allocate(header + size, alignment));
  void* bytes = block + header;
  stored_size(bytes) = header + size;
  return bytes;
}

void give_back(void* bytes, std::size_t alignment) {
  if (bytes == nullptr) return;
  const std::size_t header = header_size(alignment);
  zel_metering::release(static_cast<unsigned char*>(bytes) - header, stored_size(bytes), alignment);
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

// Every release finds the block's size in its header.
void operator delete(void* bytes) noexcept {
  give_back(bytes, default_alignment);
}
void operator delete[](void* bytes) noexcept {
  give_back(bytes, default_alignment);
}
void operator delete(void* bytes, std::size_t) noexcept {
  give_back(bytes, default_alignment);
}
void operator delete[](void* bytes, std::size_t) noexcept {
  give_back(bytes, default_alignment);
}
void operator delete(void* bytes, const std::nothrow_t&) noexcept {
  give_back(bytes, default_alignment);
}
void operator delete[](void* bytes, const std::nothrow_t&) noexcept {
  give_back(bytes, default_alignment);
}
void operator delete(void* bytes, std::align_val_t alignment) noexcept {
  give_back(bytes, alignment_of(alignment));
}
void operator delete[](void* bytes, std::align_val_t alignment) noexcept {
  give_back(bytes, alignment_of(alignment));
}
void operator delete(void* bytes, std::size_t, std::align_val_t alignment) noexcept {
  give_back(bytes, alignment_of(alignment));
}
void operator delete[](void* bytes, std::size_t, std::align_val_t alignment) noexcept {
  give_back(bytes, alignment_of(alignment));
}
void operator delete(void* bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  give_back(bytes, alignment_of(alignment));
}
void operator delete[](void* bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  give_back(bytes, alignment_of(alignment));
}
