/*
 * Mixes a nonce into a batch seed and draws the new seed from a ChaCha stream, so equal inputs
 * give equal seeds.
 */
#include "host/run/nonce_seed.h"

#include "random_streams/chacha.h"
#include "random_streams/xoshiro.h"

namespace zel_host {

using zel_challenges::satisfiability::Seed;
namespace streams = zel_challenges::random_streams;

Seed nonce_seed(const Seed& seed, std::uint64_t nonce) {
  streams::XoshiroStream expansion = streams::seed_stream_from_value(nonce);
  Seed key = seed;
  for (std::size_t word = 0; word < 4; ++word) {
    const std::uint64_t bits = streams::next_word(expansion);
    // Word 1 covers key bytes 8 to 15, lowest byte first, whatever the machine's byte order.
    for (std::size_t byte = 0; byte < 8; ++byte)
      key[8 * word + byte] ^= static_cast<std::uint8_t>(bits >> (8 * byte));
  }
  streams::ChaChaStream keystream = streams::make_chacha_stream(key);
  Seed derived;
  for (std::uint8_t& byte : derived)
    byte = streams::chacha_byte(keystream);
  return derived;
}

} // namespace zel_host
