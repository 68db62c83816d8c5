// The challenge seed of each nonce of a batch.
//
// Nonce i of a batch with seed S has the seed made in three steps with the
// challenge library's own streams:
//   1. X = seed_stream_from_value(i); w0..w3 = four next_word draws of X;
//   2. K = S XOR (w0 | w1 | w2 | w3), the words written little-endian;
//   3. the nonce's seed is 32 chacha_byte draws of the ChaChaStream keyed by K,
//      the same draws with which the instance generator begins.
// `zel-run solve --seed S --nonce i` solves the challenge of that seed.
#pragma once

#include <cstdint>

#include "challenges/satisfiability/challenge.h"

namespace zel_host {

zel_challenges::satisfiability::Seed nonce_seed(const zel_challenges::satisfiability::Seed& seed,
                                                std::uint64_t nonce);

} // namespace zel_host
