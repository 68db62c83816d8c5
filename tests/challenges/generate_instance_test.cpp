#include <algorithm>

#include <gtest/gtest.h>

#include "challenges/satisfiability/challenge.h"
#include "common/failure.h"
#include "random_streams/chacha.h"

using namespace zel_challenges::satisfiability;
using zel_common::Failure;

namespace {

using Clauses = std::vector<std::vector<std::int32_t>>;

Seed filled_seed(std::uint8_t value) {
  Seed seed{};
  seed.fill(value);
  return seed;
}

Seed counting_seed() {
  Seed seed{};
  for (int i = 0; i < 32; ++i)
    seed[i] = static_cast<std::uint8_t>(i);
  return seed;
}

struct WorkedInstance {
  const char* name;
  Seed seed;
  Track track;
  std::size_t num_clauses;
  Clauses first_clauses;
};

// The message of a generator failure, or "" when the call returns.
std::string failure_of(const Track& track) {
  try {
    Challenge::generate_instance(Seed{}, track);
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

} // namespace

TEST(GenerateInstance, WorkedInstances) {
  const WorkedInstance cases[] = {
      {"one variable", Seed{}, {1, 3000}, 3, {{1, 1, -1}, {1, -1, 1}, {-1, -1, -1}}},
      {"all-zero seed, five variables",
       Seed{},
       {5, 4267},
       21,
       {{1, 4, -5},   {-5, 5, 5}, {2, -5, 1},   {-4, 5, -2}, {-4, 1, 5},   {-2, 1, 2},
        {2, -4, -3},  {2, -2, 4}, {-5, -3, -2}, {-5, -1, 4}, {-3, -2, -4}, {-4, -2, 2},
        {3, 4, -4},   {3, 2, -3}, {4, -5, -1},  {-4, 4, 1},  {2, 1, 2},    {2, -3, -3},
        {-5, -3, -4}, {-4, 1, 3}, {-5, -3, -2}}},
      {"counting seed",
       counting_seed(),
       {10, 4000},
       40,
       {{5, 1, 7}, {1, 3, 7}, {-7, 4, 3}, {-2, 7, -7}}},
      {"all-0xff seed",
       filled_seed(0xff),
       {100, 4267},
       426,
       {{82, 93, 68}, {31, -37, -56}, {58, -39, 37}}},
  };
  for (const WorkedInstance& c : cases) {
    SCOPED_TRACE(c.name);
    const Challenge challenge = Challenge::generate_instance(c.seed, c.track);
    EXPECT_EQ(challenge.seed, c.seed);
    EXPECT_EQ(challenge.num_variables, c.track.num_variables);
    ASSERT_EQ(challenge.clauses.size(), c.num_clauses);
    for (std::size_t i = 0; i < c.first_clauses.size(); ++i)
      EXPECT_TRUE(std::ranges::equal(challenge.clauses[i], c.first_clauses[i])) << "clause " << i;
    for (const auto clause : challenge.clauses) {
      ASSERT_EQ(clause.size(), 3u);
      for (std::int32_t literal : clause) {
        EXPECT_NE(literal, 0);
        EXPECT_LE(std::abs(literal), static_cast<std::int64_t>(c.track.num_variables));
      }
    }
  }
}

// The working stream's seed: 32 ChaCha bytes, one keystream word each.
TEST(GenerateInstance, AllZeroSeedChaChaBytes) {
  const Seed want = {0x9b, 0x07, 0x81, 0x5f, 0x04, 0x49, 0x7e, 0x2e, 0x05, 0xd2, 0x2c,
                     0xac, 0x3a, 0xa0, 0x61, 0x41, 0x0b, 0x20, 0x86, 0x8c, 0xc6, 0x19,
                     0x15, 0x4c, 0x42, 0xa1, 0xc6, 0x1b, 0xe9, 0x90, 0x27, 0x17};
  auto chacha = zel_challenges::random_streams::make_chacha_stream(Seed{});
  Seed bytes{};
  for (std::uint8_t& byte : bytes)
    byte = zel_challenges::random_streams::chacha_byte(chacha);
  EXPECT_EQ(bytes, want);
}

// m = floor(n * r / 1000) in double precision.
TEST(GenerateInstance, ClauseCount) {
  const struct {
    Track track;
    std::size_t num_clauses;
  } cases[] = {{{5, 4267}, 21}, {{1000, 4267}, 4267}, {{1000, 0}, 0},
               {{3, 333}, 0},   {{7, 1000}, 7},       {{10, 4299}, 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track.num_variables);
    EXPECT_EQ(Challenge::generate_instance(Seed{}, c.track).clauses.size(), c.num_clauses);
  }
}

// Only the low 32 bits of n bound the variables; the challenge keeps all 64.
TEST(GenerateInstance, WideVariableCountWithoutClauses) {
  const Challenge challenge = Challenge::generate_instance(Seed{}, {(1ull << 32) + 5, 0});
  EXPECT_EQ(challenge.num_variables, (1ull << 32) + 5);
  EXPECT_TRUE(challenge.clauses.empty());
}

TEST(GenerateInstance, Failures) {
  // The range failure names the track's variable count and what it gives.
  const auto range = [](std::string n, std::string k, std::string high) {
    return "num_variables=" + n + " leaves no variable to draw (they come from [1, k + 1) in " +
           "32-bit arithmetic, k = " + k + " its low 32 bits read as a signed number): " +
           "uniform_int_draw: low end 1 is not below high end " + high;
  };
  const std::string too_large = "instance too large: ";
  const std::string unallocatable = "cannot allocate an instance of ";
  const struct {
    Track track;
    std::string message;
  } cases[] = {
      // Range failure: low 32 bits of n zero, negative, or 2^31 - 1.
      {{0, 4267}, range("0", "0", "1")},
      {{0, 0}, range("0", "0", "1")},
      {{1ull << 32, 0}, range("4294967296", "0", "1")},
      {{2147483647, 4267}, range("2147483647", "2147483647", "-2147483648")},
      {{2147483648, 0}, range("2147483648", "-2147483648", "-2147483647")},
      {{0xffffffffull, 1000}, range("4294967295", "-1", "0")},
      // The range is tested before the size: this track fails both ways.
      {{~0ull, ~0u}, range("18446744073709551615", "-1", "0")},
      // Size failure: 3 * m beyond 2^63 - 1, here with m saturated at 2^64 - 1.
      {{0xffffffff00000005ull, ~0u}, too_large + "18446744073709551615 clauses of 3 literals"},
      {{0x2aaaaaab00000005ull, 1000}, too_large + "3074457347049914368 clauses of 3 literals"},
      // Just within the size limit, but beyond what a vector can hold.
      {{0x2aaaaaaa00000005ull, 1000}, unallocatable + "3074457342754947072 clauses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track.num_variables);
    EXPECT_EQ(failure_of(c.track), c.message);
  }
}

// The sanitizers' operator new reports a request that no address space can
// hold and ends the process, where the C++ runtime's throws std::bad_alloc.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_OPERATOR_NEW_ENDS_THE_PROCESS
#endif
#endif

TEST(GenerateInstance, RequestBeyondAnyAddressSpaceFails) {
#ifdef ZEL_OPERATOR_NEW_ENDS_THE_PROCESS
  GTEST_SKIP() << "the sanitizer's operator new does not throw";
#endif
  EXPECT_EQ(failure_of({(1ull << 50) + 5, 1000}),
            "cannot allocate an instance of 1125899906842629 clauses");
}

// The bytes a caller checks before generating: those the generated list
// holds, counted from a real instance, and the generator's own refusals.
TEST(GenerateInstance, GeneratedBytes) {
  for (const Track track : {Track{5, 4267}, Track{1000, 4000}, Track{1000, 0}}) {
    SCOPED_TRACE(track.num_variables);
    const Challenge challenge = Challenge::generate_instance(Seed{}, track);
    EXPECT_EQ(Challenge::generated_bytes(track),
              challenge.clauses.num_literals() * sizeof(std::int32_t) +
                  challenge.clauses.size() * sizeof(zel_clause));
  }
  const std::uint64_t clause_bytes = 3 * sizeof(std::int32_t) + sizeof(zel_clause);
  // Counted without making the instance: 4 * 10^11 clauses.
  EXPECT_EQ(Challenge::generated_bytes({100'000'000'000, 4000}), 400'000'000'000 * clause_bytes);
  // Within the generator's size limit, beyond 2^64 - 1 bytes.
  EXPECT_EQ(Challenge::generated_bytes({0x2aaaaaaa00000005ull, 1000}), ~0ull);
  for (const Track track : {Track{0, 4267}, Track{2147483647, 4267}, Track{~0ull, ~0u},
                            Track{0xffffffff00000005ull, ~0u}}) {
    SCOPED_TRACE(track.num_variables);
    std::string message;
    try {
      Challenge::generated_bytes(track);
    } catch (const Failure& failure) {
      message = failure.message;
    }
    EXPECT_EQ(message, failure_of(track));
    EXPECT_NE(message, "");
  }
}
