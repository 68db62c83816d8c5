// The initial assignment: the 1.28 rule in 32-bit floats and the draws it
// makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/solver/solver_fixture.h"

using namespace solver_test;
using testing::ElementsAre;

namespace {

struct RuleCase {
  std::uint64_t p, q;
  std::uint64_t stream_seed;
  bool value;
  int steps;
};

// Stream 0 starts with 0x7283e4c96896188c, stream 1 with 0xb69f604af052deb0.
const RuleCase rule_cases[] = {
    {0, 0, 0, false, 1}, // occurs nowhere: a word drawn against threshold 0
    {5, 0, 0, true, 0},  // probability 1 takes no step
    {0, 3, 0, false, 0},
    {3, 3, 0, false, 0},
    // 32 / 25 is exactly 1.28 in 32-bit floats (in 64-bit floats it is above).
    {32, 25, 0, false, 0},
    {64, 50, 0, false, 0},
    {96, 75, 0, false, 0},
    {128, 100, 0, false, 0},
    {23, 18, 0, false, 0},
    {41, 32, 0, true, 1}, // r = 1.28125: 41/73 of 2^64 is above the first word
    // Probability 9/16: threshold 9 * 2^60 = 0x9000000000000000.
    {9, 7, 0, true, 1},
    {9, 7, 1, false, 1},
    // Both counts above 2^24: 42949673 becomes 42949672 in a 32-bit float and
    // the quotient is exactly 1.28f, although the exact one lies above it.
    {42949673, 33554432, 0, false, 0},
};

} // namespace

TEST(InitialValue, RuleAndStreamSteps) {
  for (const RuleCase& c : rule_cases) {
    vantrel::XoshiroStream stream = stream_after(c.stream_seed, 0);
    EXPECT_EQ(vantrel::initial_value(c.p, c.q, stream), c.value) << c.p << "/" << c.q;
    EXPECT_TRUE(same_stream(stream, stream_after(c.stream_seed, c.steps))) << c.p << "/" << c.q;
  }
  // The boundary cases above would take the other branch in 64-bit floats.
  const double threshold = 1.28f;
  EXPECT_GT(32.0 / 25.0, threshold);
  EXPECT_GT(42949673.0 / 33554432.0, threshold);
}

TEST(InitialAssignment, WorkedExampleAndStreamPosition) {
  Simplified result = simplified(challenge_of(4, {{1, 2, -3}, {1, -2, -3}, {2, 3, 1}}));
  vantrel::build_occurrence_lists(result.state);
  vantrel::assign_initial_values(result.state);
  EXPECT_THAT(result.state.assignment, ElementsAre(1, 1, 0, 0));
  EXPECT_EQ(result.state.assignment.capacity(), 4u);
  // Variables 1 and 3 drew; the search's first word is the third.
  EXPECT_EQ(zel_challenges::random_streams::next_word(result.state.solver_stream),
            0xfad96ea1180d0e12u);
}

TEST(InitialAssignment, NoVariablesNoDraw) {
  Simplified result = simplified(challenge_of(0, {}));
  vantrel::build_occurrence_lists(result.state);
  vantrel::assign_initial_values(result.state);
  EXPECT_TRUE(result.state.assignment.empty());
  EXPECT_TRUE(same_stream(result.state.solver_stream, stream_after(0, 0)));
}
