// How an array that grows element by element grows: a full array that
// receives one more element grows to the larger of twice its room and 4
// elements. Every such array of the module (the solver's lists, the
// hyperparameter reader's arrays and stack) takes its new room from here.
#pragma once

#include <algorithm>
#include <cstddef>

namespace zel_common {

// The room of a full array of `room` elements once it takes one more.
constexpr std::size_t grown_room(std::size_t room) {
  return std::max<std::size_t>(2 * room, 4);
}

} // namespace zel_common
