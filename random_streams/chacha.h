// The ChaCha keystream with 12 rounds, used once per instance to turn the
// instance seed into the seed of the working generator.
#pragma once

#include <array>
#include <cstdint>

namespace zel_challenges::random_streams {

struct ChaChaStream {
  std::array<std::uint32_t, 16> input;  // constants, key, counter, stream
  std::array<std::uint32_t, 64> buffer; // four blocks of keystream
  unsigned position;                    // 64 = empty
};

ChaChaStream make_chacha_stream(const std::array<std::uint8_t, 32>& seed);

// The next keystream word, refilling four blocks at a time.
std::uint32_t chacha_word(ChaChaStream& stream);

// One keystream word per byte: only its low 8 bits are kept.
inline std::uint8_t chacha_byte(ChaChaStream& stream) {
  return static_cast<std::uint8_t>(chacha_word(stream));
}

} // namespace zel_challenges::random_streams
