// A growable array of elements that can be moved bytewise (the clause
// numbers of the occurrence lists), whose growth is one reallocation of its
// block through the accounted allocator: the memory counters see a growth as
// its difference in size, not as a new block, a copy and a release.
//
// The record is three words, like a std::vector's: the elements, the end of
// the elements (the search reads a list as a range, with no arithmetic) and
// the room, counted in elements.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "common/growth.h"
#include "metering/allocator.h"

namespace zel_algorithms::satisfiability::vantrel {

template <class T> class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved bytewise");

public:
  using value_type = T;
  using const_iterator = const T*;

  GrowableArray() = default;
  // Room for exactly the given elements.
  GrowableArray(std::initializer_list<T> elements) {
    reserve(elements.size());
    for (const T& element : elements)
      *end_++ = element;
  }
  GrowableArray(GrowableArray&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)), end_(std::exchange(other.end_, nullptr)),
        room_(std::exchange(other.room_, 0)) {}
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    GrowableArray taken(std::move(other));
    std::swap(items_, taken.items_);
    std::swap(end_, taken.end_);
    std::swap(room_, taken.room_);
    return *this;
  }
  ~GrowableArray() {
    if (room_ != 0) zel_metering::release(items_, room_ * sizeof(T), alignof(T));
  }

  T* data() { return items_; }
  const T* data() const { return items_; }
  const T* begin() const { return items_; }
  const T* end() const { return end_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - items_); }
  std::size_t capacity() const { return room_; }
  bool empty() const { return end_ == items_; }
  const T& operator[](std::size_t i) const { return items_[i]; }

  // Room for `room` elements in an array that has none yet.
  void reserve(std::size_t room) {
    if (room_ != 0 || room == 0) return;
    items_ = end_ = static_cast<T*>(zel_metering::allocate(room * sizeof(T), alignof(T)));
    room_ = room;
  }

  // A full array grows by the rule of common/growth.h.
  void push_back(T element) {
    if (size() == room_) grow(zel_common::grown_room(room_));
    *end_++ = element;
  }

private:
  void grow(std::size_t room) {
    const std::size_t length = size();
    void* block = room_ == 0 ? zel_metering::allocate(room * sizeof(T), alignof(T))
                             : zel_metering::reallocate(items_, room_ * sizeof(T), alignof(T),
                                                        room * sizeof(T));
    items_ = static_cast<T*>(block);
    end_ = items_ + length;
    room_ = room;
  }

  T* items_ = nullptr;
  T* end_ = nullptr;
  std::size_t room_ = 0;
};

} // namespace zel_algorithms::satisfiability::vantrel
