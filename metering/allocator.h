// Memory accounting: the module's one path to the host's allocator.
//
// Every allocation of the module, its containers and library code included,
// comes through these functions (the global operator new and delete forward
// here). Each updates the exported memory counters immediately before it
// calls the host, with relaxed atomics, in a fixed order.
#pragma once

#include <cstddef>

namespace zel_metering {

void* allocate(std::size_t size, std::size_t alignment);
void* allocate_zeroed(std::size_t size, std::size_t alignment);
void* reallocate(void* block, std::size_t old_size, std::size_t alignment, std::size_t new_size);
void release(void* block, std::size_t size, std::size_t alignment);

} // namespace zel_metering
