// Four hashing keys derived from a 32-byte seed, for the algorithm library's
// hash tables.
#pragma once

#include <array>
#include <cstdint>

namespace zel_algorithms {

std::array<std::uint64_t, 4> seeded_hasher(const std::array<std::uint8_t, 32>& seed);

} // namespace zel_algorithms
