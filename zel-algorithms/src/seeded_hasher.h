// Four hashing keys derived from a 32-byte seed: the algorithm library's
// shared way of keying a hash table from a challenge's seed, so that every
// algorithm that keeps one hashes alike on every machine. The satisfiability
// solver keeps no hash table and never calls it; it stays with the library's
// shared functions, its reference values checked by the random streams' test.
#pragma once

#include <array>
#include <cstdint>

namespace zel_algorithms {

std::array<std::uint64_t, 4> seeded_hasher(const std::array<std::uint8_t, 32>& seed);

} // namespace zel_algorithms
