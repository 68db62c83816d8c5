/*
 * Turns a 32-byte seed into a stream of 32-bit words. make_chacha_stream lays the seed out as the
 * key and leaves the buffer empty; chacha_word hands out buffered words in order and calls refill
 * when none is left. Each block mixes a copy of the input and adds the input back, and the counter
 * inside the input is what makes successive blocks differ.
 */
#include "random_streams/chacha.h"

#include <bit>

namespace zel_challenges::random_streams {
namespace {

void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b], x[d] ^= x[a], x[d] = std::rotl(x[d], 16);
  x[c] += x[d], x[b] ^= x[c], x[b] = std::rotl(x[b], 12);
  x[a] += x[b], x[d] ^= x[a], x[d] = std::rotl(x[d], 8);
  x[c] += x[d], x[b] ^= x[c], x[b] = std::rotl(x[b], 7);
}

void chacha12_block(const std::array<std::uint32_t, 16>& input, std::uint32_t* out) {
  std::array<std::uint32_t, 16> x = input;
  for (int double_round = 0; double_round < 6; ++double_round) {
    quarter_round(x, 0, 4, 8, 12), quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14), quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15), quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13), quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

// Words 12 and 13 act as one 64-bit counter, low word first: 0xffffffff in word 12 wraps to 0 and
// carries 1 into word 13.
void advance_counter(std::array<std::uint32_t, 16>& input) {
  if (++input[12] == 0) ++input[13];
}

void refill(ChaChaStream& stream) {
  for (int block = 0; block < 4; ++block) {
    chacha12_block(stream.input, &stream.buffer[16 * block]);
    advance_counter(stream.input);
  }
  stream.position = 0;
}

} // namespace

ChaChaStream make_chacha_stream(const std::array<std::uint8_t, 32>& seed) {
  ChaChaStream stream{};
  stream.input[0] = 0x61707865, stream.input[1] = 0x3320646e;
  stream.input[2] = 0x79622d32, stream.input[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i)
    stream.input[4 + i] = std::uint32_t{seed[4 * i]} | std::uint32_t{seed[4 * i + 1]} << 8 |
                          std::uint32_t{seed[4 * i + 2]} << 16 | std::uint32_t{seed[4 * i + 3]} << 24;
  // 64 marks the buffer as used up, so the first chacha_word call computes blocks 0 to 3.
  stream.position = 64;
  return stream;
}

std::uint32_t chacha_word(ChaChaStream& stream) {
  if (stream.position == 64) refill(stream);
  return stream.buffer[stream.position++];
}

} // namespace zel_challenges::random_streams
