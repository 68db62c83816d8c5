// An allocator for standard containers that asks the accounted allocator
// directly, in the caller's own body, instead of through the global operator
// new and delete (which are functions of their own: in the metered module,
// a call and a commit for every block). The solver keeps its per-clause
// arrays in containers of this allocator.
//
// The host sees the same requests as through operator new: the same sizes
// and the default alignment of operator new (or the element's, if larger).
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "metering/allocator.h"

namespace zel_metering {

template <class T> struct AccountedAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  static constexpr std::size_t alignment =
      std::max<std::size_t>(alignof(T), __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  AccountedAllocator() = default;
  template <class U> AccountedAllocator(const AccountedAllocator<U>&) noexcept {}

  // Standard containers never ask for 0 elements nor release a null block.
  [[gnu::always_inline]] T* allocate(std::size_t count) {
    return static_cast<T*>(zel_metering::allocate(count * sizeof(T), alignment));
  }
  [[gnu::always_inline]] void deallocate(T* block, std::size_t count) noexcept {
    zel_metering::release(block, count * sizeof(T), alignment);
  }

  template <class U> bool operator==(const AccountedAllocator<U>&) const noexcept { return true; }
};

} // namespace zel_metering
