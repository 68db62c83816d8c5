// The working generator, Xoshiro256++, its two seedings and its draws.
//
// Everything here is specified to the bit: a seed yields the same instance and
// the same solver run on every machine. All draws are inline so that the
// solver's innermost loop keeps the state in registers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/failure.h"

namespace zel_challenges::random_streams {

struct XoshiroStream {
  std::uint64_t s0, s1, s2, s3; // never all zero
};

inline std::uint64_t load_le64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

inline std::array<std::uint64_t, 4> splitmix_state(std::uint64_t v) {
  std::array<std::uint64_t, 4> words{};
  std::uint64_t x = v;
  for (std::uint64_t& word : words) {
    x += 0x9e3779b97f4a7c15;
    std::uint64_t z = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    word = z ^ (z >> 31);
  }
  return words;
}

// Bytes 8i..8i+7 little-endian as word i; the all-zero seed, which would give
// the one forbidden state, is expanded by SplitMix64 of 0 instead.
inline XoshiroStream seed_stream_from_bytes(const std::array<std::uint8_t, 32>& seed) {
  bool all_zero = true;
  for (std::uint8_t byte : seed) all_zero = all_zero && byte == 0;
  if (all_zero) {
    std::array<std::uint64_t, 4> w = splitmix_state(0);
    return {w[0], w[1], w[2], w[3]};
  }
  return {load_le64(&seed[0]), load_le64(&seed[8]), load_le64(&seed[16]), load_le64(&seed[24])};
}

// Eight PCG32 outputs, written little-endian, make the 32 seed bytes.
inline XoshiroStream seed_stream_from_value(std::uint64_t v) {
  std::array<std::uint8_t, 32> seed{};
  std::uint64_t state = v;
  for (int k = 0; k < 8; ++k) {
    state = state * 6364136223846793005ull + 11634580027462260723ull;
    std::uint32_t x = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    std::uint32_t out = std::rotr(x, static_cast<int>(state >> 59));
    for (int b = 0; b < 4; ++b) seed[4 * k + b] = static_cast<std::uint8_t>(out >> (8 * b));
  }
  return seed_stream_from_bytes(seed);
}

inline std::uint64_t next_word(XoshiroStream& s) {
  const std::uint64_t result = std::rotl(s.s0 + s.s3, 23) + s.s0;
  const std::uint64_t t = s.s1 << 17;
  s.s2 ^= s.s0;
  s.s3 ^= s.s1;
  s.s1 ^= s.s2;
  s.s0 ^= s.s3;
  s.s2 ^= t;
  s.s3 = std::rotl(s.s3, 45);
  return result;
}

inline std::uint32_t next_word32(XoshiroStream& s) {
  return static_cast<std::uint32_t>(next_word(s) >> 32);
}

// True with probability p. p = 1 takes no step; p outside [0, 1] is a failure.
inline bool bernoulli_draw(XoshiroStream& s, double p) {
  if (p >= 0.0 && p < 1.0) {
    const std::uint64_t threshold = static_cast<std::uint64_t>(p * 18446744073709551616.0);
    return next_word(s) < threshold;
  }
  if (p == 1.0) return true;
  zel_common::raise_failure("invalid probability for a Bernoulli draw: " + std::to_string(p));
}

// A half-open range [low, high) of signed 32-bit integers with its rejection
// zone, set up once and drawn from many times.
struct UniformIntRange {
  std::int32_t low;
  std::uint32_t range;
  std::uint32_t zone;
};

inline UniformIntRange uniform_int_range(std::int32_t low, std::int32_t high) {
  if (!(low < high))
    zel_common::raise_failure("uniform_int_draw: low end " + std::to_string(low) +
                  " is not below high end " + std::to_string(high));
  const std::uint32_t range = static_cast<std::uint32_t>(high) - static_cast<std::uint32_t>(low);
  const std::uint32_t reject = (0u - range) % range; // (2^32 - range) mod range
  return {low, range, 0xffffffffu - reject};
}

inline std::int32_t uniform_int_draw(XoshiroStream& s, const UniformIntRange& r) {
  for (;;) {
    const std::uint64_t product = std::uint64_t{next_word32(s)} * r.range;
    if (static_cast<std::uint32_t>(product) <= r.zone)
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(r.low) +
                                       static_cast<std::uint32_t>(product >> 32));
  }
}

inline std::int32_t uniform_int_draw(XoshiroStream& s, std::int32_t low, std::int32_t high) {
  return uniform_int_draw(s, uniform_int_range(low, high));
}

inline std::int32_t sign_draw(XoshiroStream& s) { return (next_word(s) >> 63) ? 1 : -1; }

} // namespace zel_challenges::random_streams
