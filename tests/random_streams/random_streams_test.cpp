/*
 * Pins the seeded random streams to exact values, so a change in seeding, in a draw's arithmetic
 * or in the number of words it takes shows as a mismatch. The seeding tests fix the state a seed
 * gives and the words that follow; the draw tests then build on those words, mostly the ones from
 * value 0. Word counts are checked by replaying a copy of the stream, because one word more or
 * less would shift every later draw.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "random_streams/chacha.h"
#include "random_streams/xoshiro.h"
#include "zel-algorithms/src/seeded_hasher.h"

using namespace zel_challenges::random_streams;
using zel_common::Failure;

namespace {

using Bytes = std::array<std::uint8_t, 32>;

Bytes counting_bytes(std::uint8_t first) {
  Bytes bytes{};
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

void expect_state(const XoshiroStream& s, std::array<std::uint64_t, 4> want) {
  EXPECT_EQ(s.s0, want[0]);
  EXPECT_EQ(s.s1, want[1]);
  EXPECT_EQ(s.s2, want[2]);
  EXPECT_EQ(s.s3, want[3]);
}

// Counts the steps a draw takes by comparing against a copy advanced by hand.
int steps_between(XoshiroStream before, const XoshiroStream& after) {
  // The comparison comes before the advance, so an untouched stream gives 0. The copy is taken by
  // value, which leaves the caller's stream where it was; -1 means no match within 99 steps.
  for (int steps = 0; steps < 100; ++steps) {
    if (before.s0 == after.s0 && before.s1 == after.s1 && before.s2 == after.s2 &&
        before.s3 == after.s3)
      return steps;
    next_word(before);
  }
  return -1;
}

} // namespace

TEST(SeedStream, AllZeroBytesExpandBySplitMix) {
  expect_state(seed_stream_from_bytes(Bytes{}),
               {0xe220a8397b1dcdaf, 0x6e789e6aa1b965f4, 0x06c45d188009454f, 0xf88bb8a8724c81ec});
  // An all-zero xoshiro state maps to itself and would yield zeros forever, so this seed is
  // replaced by the expansion of 0.
  auto words = splitmix_state(0);
  EXPECT_EQ(words[0], 0xe220a8397b1dcdafu);
  EXPECT_EQ(words[3], 0xf88bb8a8724c81ecu);
}

TEST(SeedStream, OtherBytesAreTakenAsTheyAre) {
  Bytes bytes{};
  // Byte 8 is the lowest byte of the second little-endian word, hence the state {0, 1, 0, 0}: zero
  // words are kept as long as one word is not zero.
  bytes[8] = 1; // 24 zero bytes and one that is not
  expect_state(seed_stream_from_bytes(bytes), {0, 1, 0, 0});
  expect_state(seed_stream_from_bytes(counting_bytes(0)),
               {0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x1716151413121110, 0x1f1e1d1c1b1a1918});
}

TEST(SeedStream, FromValueZero) {
  XoshiroStream s = seed_stream_from_value(0);
  // The PCG32 seed bytes ec f2 73 f9 81 b5 cd 45 ... read little-endian.
  expect_state(s, {0x45cdb581f973f2ec, 0xad6cad067346f087, 0x67e71733e3a3d0d0, 0xfe7d8ad772ea9bf2});
  EXPECT_EQ(next_word(s), 0x7283e4c96896188cu);
  EXPECT_EQ(next_word(s), 0x706b7f2de031bf37u);
  EXPECT_EQ(next_word(s), 0xfad96ea1180d0e12u);
  EXPECT_EQ(next_word(s), 0x76509766802e6373u);
}

TEST(SeedStream, FromValueOne) {
  XoshiroStream s = seed_stream_from_value(1);
  expect_state(s, {0x4e10265d721dd8ea, 0x2e78ce42f83b9c89, 0xc2d29799da03d3ba, 0x1bfb6673ac560212});
  EXPECT_EQ(next_word(s), 0xb69f604af052deb0u);
}

TEST(Draws, Word32IsTheHighHalf) {
  XoshiroStream s = seed_stream_from_value(0);
  // The second draw takes a fresh word; the low half of the first, 0x6896188c, is dropped.
  EXPECT_EQ(next_word32(s), 0x7283e4c9u);
  EXPECT_EQ(next_word32(s), 0x706b7f2du);
}

TEST(Draws, BernoulliSteps) {
  const XoshiroStream start = seed_stream_from_value(0);
  XoshiroStream s = start;
  // Probability 0 still uses up a word, while probability 1 below returns without touching the
  // stream.
  EXPECT_FALSE(bernoulli_draw(s, 0.0));
  EXPECT_EQ(steps_between(start, s), 1);
  s = start;
  EXPECT_TRUE(bernoulli_draw(s, 1.0));
  EXPECT_EQ(steps_between(start, s), 0);
  // 2/3 gives the threshold 0xaaaaaaaaaaaaa800, above the first word.
  s = start;
  EXPECT_TRUE(bernoulli_draw(s, 2.0 / 3.0));
  // 9/16 gives 9 * 2^60, compared with the word as an unsigned number.
  s = start;
  // As a signed number 9 * 2^60 would be negative and the comparison would turn out false.
  EXPECT_EQ(bernoulli_draw(s, 9.0 / 16.0), 0x7283e4c96896188cu < 9ull << 60);
}

TEST(Draws, BernoulliRejectsInvalidProbabilities) {
  // NaN compares false with everything, so a range check must be phrased to catch it too. The
  // throw has to come before any word is taken.
  for (double p : {1.5, -0.25, std::nan("")}) {
    XoshiroStream s = seed_stream_from_value(0);
    const XoshiroStream start = s;
    EXPECT_THROW(bernoulli_draw(s, p), Failure) << p;
    EXPECT_EQ(steps_between(start, s), 0);
  }
}

TEST(Draws, UniformRangeSetUp) {
  // The upper bound is exclusive. The reject count is 2^32 mod range, here 4294967296 - 2 *
  // 1431655766 = 1431655764, and the zone is 2^32 - 1 less that; for range 100 the remainder is
  // 96.
  UniformIntRange wide = uniform_int_range(1, 1431655767);
  EXPECT_EQ(wide.range, 1431655766u);
  EXPECT_EQ(wide.zone, 2863311531u); // reject = 1431655764
  EXPECT_EQ(uniform_int_range(0, 100).zone, 0xffffffffu - 96);
  EXPECT_THROW(uniform_int_range(1, 1), Failure);
  EXPECT_THROW(uniform_int_range(5, -5), Failure);
}

TEST(Draws, UniformRangeOfOneTakesOneWord) {
  const XoshiroStream start = seed_stream_from_value(0);
  XoshiroStream s = start;
  EXPECT_EQ(uniform_int_draw(s, 1, 2), 1);
  EXPECT_EQ(steps_between(start, s), 1);
}

TEST(Draws, UniformRejectsAboutOneInThree) {
  // With range 1431655766 about a third of the attempts fall outside the zone;
  // count them by replaying the words.
  XoshiroStream s = seed_stream_from_value(7), replay = s;
  const UniformIntRange r = uniform_int_range(1, 1431655767);
  int draws = 3000, attempts = 0;
  for (int i = 0; i < draws; ++i) {
    std::int32_t v = uniform_int_draw(s, r);
    for (;;) {
      ++attempts;
      // The low half of the 64-bit product decides acceptance and the high half is the offset from
      // the lower bound. Replay must stop on the same word as the draw, or all later values
      // disagree.
      std::uint64_t product = std::uint64_t{next_word32(replay)} * r.range;
      if (static_cast<std::uint32_t>(product) <= r.zone) {
        EXPECT_EQ(v, 1 + static_cast<std::int32_t>(product >> 32));
        break;
      }
    }
    ASSERT_GE(v, 1);
    ASSERT_LT(v, 1431655767);
  }
  const double rejected = 1.0 - double(draws) / attempts;
  EXPECT_NEAR(rejected, 1.0 / 3.0, 0.05);
}

TEST(Draws, SignFollowsTheTopBit) {
  XoshiroStream s = seed_stream_from_value(0);
  EXPECT_EQ(sign_draw(s), -1); // 0x7283... has bit 63 clear
  EXPECT_EQ(sign_draw(s), -1); // 0x706b...
  EXPECT_EQ(sign_draw(s), 1);  // 0xfad9...
}

TEST(ChaCha, KeyedByCountingBytes) {
  ChaChaStream c = make_chacha_stream(counting_bytes(0));
  for (std::uint32_t want :
       {0xfff931f2u, 0x5ec67ad1u, 0x25f30544u, 0xaa40e9d7u, 0x1f601349u, 0xbc46bec2u})
    EXPECT_EQ(chacha_word(c), want);
}

TEST(ChaCha, BytesTakeWholeWordsAndBlocksFollowTheCounter) {
  ChaChaStream bytes = make_chacha_stream(counting_bytes(0));
  ChaChaStream words = make_chacha_stream(counting_bytes(0));
  // 32 bytes consume 32 words; reading past the four-block buffer continues
  // with the keystream of the fifth block.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(chacha_byte(bytes), static_cast<std::uint8_t>(chacha_word(words))) << i;
  // 200 words of 16 per block need four fills of the 64-word buffer, and each fill moves the block
  // counter on by 4.
  EXPECT_EQ(bytes.input[12], 4u * 4);
}

TEST(SeededHasher, CountingBytes) {
  auto keys = zel_algorithms::seeded_hasher(counting_bytes(1));
  EXPECT_EQ(keys[0], 0x442a22e23dd6147fu);
  EXPECT_EQ(keys[1], 0xb75e6dc339e7037cu);
  EXPECT_EQ(keys[2], 0xd1be3aa3dc6a47c5u);
  EXPECT_EQ(keys[3], 0x269ecea9a8591637u);
}
