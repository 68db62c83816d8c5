#include "zel-algorithms/src/seeded_hasher.h"

namespace zel_algorithms {

std::array<std::uint64_t, 4> seeded_hasher(const std::array<std::uint8_t, 32>& seed) {
  // The fifth to eighth 64-bit groups of the fractional hex digits of pi.
  constexpr std::array<std::uint64_t, 4> pi_groups = {0x452821e638d01377, 0xbe5466cf34e90c6c,
                                                      0xc0ac29b7c97c50dd, 0x3f84d5b5b5470917};
  std::array<std::uint64_t, 4> keys{};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t big_endian = 0;
    for (int b = 0; b < 8; ++b) big_endian = big_endian << 8 | seed[8 * i + b];
    keys[i] = big_endian ^ pi_groups[i];
  }
  return keys;
}

} // namespace zel_algorithms
