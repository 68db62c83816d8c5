// The memory of the prebuilt C++ runtime that is linked into the module:
// its operator new and delete, the C allocation functions it calls, and the
// exception objects, all routed to the accounted host allocator.
//
// The runtime was compiled elsewhere and releases some blocks without their
// size (the strings inside standard exceptions, the demangler's buffers,
// exception objects), while the host's release needs it. So each block that
// the runtime obtains carries a size record in front of the bytes it is
// given, and the counters account the record too: it is memory requested
// from the host. The module's own code never comes here
// (global_new_delete.cpp), so the record is paid on failure paths only.
//
// How the runtime is routed here, by the module's link (see
// zel-binary/CMakeLists.txt): its references to operator new and delete are
// renamed to the zel_runtime_* functions below, and --wrap sends its calls of
// malloc, calloc, realloc and free to the __wrap_* functions. Defining the
// exception allocation keeps the runtime's own, with its emergency pool taken
// from the C library at load, out of the module. (The runtime's dependent
// exceptions, for rethrowing a captured exception, live in the same object:
// code that needed them would pull it in and fail to link.)
#include <unwind.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "metering/allocator.h"

namespace {

// The alignment of malloc's blocks, which the runtime relies on.
constexpr std::size_t block_alignment = alignof(std::max_align_t);
// The record keeps that alignment for the bytes behind it.
constexpr std::size_t record_size = block_alignment;

std::size_t& recorded_size(void* bytes) {
  return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(bytes) - record_size);
}

void* with_record(void* block, std::size_t size) {
  void* bytes = static_cast<unsigned char*>(block) + record_size;
  recorded_size(bytes) = size;
  return bytes;
}

void* start_of(void* bytes) {
  return static_cast<unsigned char*>(bytes) - record_size;
}

// The largest request that the record can be added to; beyond it the
// request is refused as the host would refuse it.
bool fits(std::size_t size) {
  return size <= SIZE_MAX - record_size;
}

void* obtain(std::size_t size) {
  if (size == 0) size = 1; // the host is never asked for 0 bytes
  if (!fits(size)) return nullptr;
  return with_record(zel_metering::allocate(record_size + size, block_alignment), size);
}

void* obtain_zeroed(std::size_t size) {
  if (size == 0) size = 1;
  if (!fits(size)) return nullptr;
  return with_record(zel_metering::allocate_zeroed(record_size + size, block_alignment), size);
}

void give_back(void* bytes) {
  if (bytes == nullptr) return;
  zel_metering::release(start_of(bytes), record_size + recorded_size(bytes), block_alignment);
}

void* resize(void* bytes, std::size_t size) {
  if (bytes == nullptr) return obtain(size);
  if (size == 0) size = 1;
  if (!fits(size)) return nullptr;
  const std::size_t old_size = recorded_size(bytes);
  void* block = zel_metering::reallocate(start_of(bytes), record_size + old_size, block_alignment,
                                         record_size + size);
  return with_record(block, size);
}

// The header that the runtime keeps in front of every thrown object: the
// Itanium C++ ABI's __cxa_refcounted_exception, a reference count and a
// __cxa_exception. Only its size is used here, so its layout is mirrored.
struct ThrownObjectHeader {
  int reference_count;
  struct {
    void* type;
    void (*destructor)(void*);
    void (*unexpected_handler)();
    void (*terminate_handler)();
    void* next;
    int handler_count;
    int handler_switch_value;
    const unsigned char* action_record;
    const unsigned char* language_specific_data;
    void* catch_temporary;
    void* adjusted_pointer;
    _Unwind_Exception unwind_header;
  } exception;
};
static_assert(sizeof(ThrownObjectHeader) % alignof(ThrownObjectHeader) == 0);

} // namespace

extern "C" {

// The runtime's operator new and delete, under the names its references are
// renamed to. Its sized release also meets only blocks of its own new, so it
// reads the record too.
void* zel_runtime_new(std::size_t size) {
  void* bytes = obtain(size);
  if (bytes == nullptr) throw std::bad_alloc();
  return bytes;
}
void zel_runtime_delete(void* bytes) noexcept {
  give_back(bytes);
}
void zel_runtime_delete_sized(void* bytes, std::size_t) noexcept {
  give_back(bytes);
}

void* __wrap_malloc(std::size_t size) {
  return obtain(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return obtain_zeroed(bytes);
}

void* __wrap_realloc(void* bytes, std::size_t size) {
  return resize(bytes, size);
}

void __wrap_free(void* bytes) {
  give_back(bytes);
}

// A thrown object and its header, zeroed as the runtime expects it. A
// refused request ends the process in the host's handler, so this never
// fails.
void* __cxa_allocate_exception(std::size_t thrown_size) noexcept {
  constexpr std::size_t header = sizeof(ThrownObjectHeader);
  void* block = obtain_zeroed(header + thrown_size);
  return static_cast<unsigned char*>(block) + header;
}

void __cxa_free_exception(void* thrown_object) noexcept {
  give_back(static_cast<unsigned char*>(thrown_object) - sizeof(ThrownObjectHeader));
}

} // extern "C"
