// The set-up of a solve: seeding, simplification and occurrence lists.
#include <climits>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/failure.h"
#include "tests/solver/solver_fixture.h"

using namespace solver_test;
using testing::ElementsAre;
using testing::HasSubstr;
using zel_common::Failure;

namespace {

// Checks the stages that come before the search by stopping the solver after each one and looking
// at the state it leaves. A table of small challenges drives the simplification to its end and
// compares the surviving clauses and forced variables; separate tests cover bad literals, the
// variable limit and the seeding. The room of the vectors is checked as well as their contents, so
// a change in how a list is reserved or grown fails here too. Occurrence lists are built from the
// simplified state, so those tests run the simplification first.
std::vector<std::uint64_t> indices_set(const vantrel::TruthValues& values) {
  std::vector<std::uint64_t> set;
  for (std::uint64_t v = 0; v < values.size(); ++v)
    if (values[v]) set.push_back(v);
  return set;
}

// Clauses hold literals, which count from 1, but the forced lists hold variable indices, which
// count from 0: forcing literal 4 true is expected as 3 in forced_true.
struct SimplificationCase {
  const char* name;
  std::uint64_t n;
  Clauses clauses;
  bool conflict;
  Clauses work_clauses; // when there is no conflict
  std::vector<std::uint64_t> forced_true, forced_false;
};

// Clause order matters within a pass. In ChainedUnitsInOnePass, (1 1 1) forces variable 0 true, so
// (-1 2 2) shrinks to the unit 2 and forces variable 1, and (2 3 4) is then already satisfied. A
// variable seen with one sign only is not forced: in UnchangedKeepsOrder, literal 1 is in every
// clause and nothing changes.
const SimplificationCase simplification_cases[] = {
    {"NoClauses", 3, {}, false, {}, {}, {}},
    {"UnchangedKeepsOrder",
     4,
     {{1, 2, -3}, {1, -2, -3}, {2, 3, 1}},
     false,
     {{1, 2, -3}, {1, -2, -3}, {2, 3, 1}},
     {},
     {}},
    {"TautologyBeforeItsLastLiteral", 7, {{3, -3, 7}}, false, {}, {}, {}},
    {"RepeatedLiteralKeepsItsLastOccurrence", 5, {{2, 5, 2}}, false, {{5, 2}}, {}, {}},
    {"RepeatedUnitIsForced", 4, {{4, 4, 4}}, false, {}, {3}, {}},
    {"ChainedUnitsInOnePass", 4, {{1, 1, 1}, {-1, 2, 2}, {2, 3, 4}}, false, {}, {0, 1}, {}},
    // Pass 1 forces 0 false and shortens the last clause; pass 2 turns the
    // first into the unit 2, which satisfies the last; pass 3 sees no clause.
    {"UnitsFoundLaterTakeAnotherPass", 3, {{1, 2}, {-1, -1}, {3, 1, 2}}, false, {}, {1}, {0}},
    {"SurvivorsKeepTheirOrder",
     6,
     {{6, -5, 4}, {-1, -1}, {1, 2, 3, 4}, {5, 1, -6}},
     false,
     {{6, -5, 4}, {2, 3, 4}, {5, -6}},
     {},
     {0}},
    {"AllLiteralsFalseIsAConflict", 1, {{1, 1, 1}, {-1, -1, -1}}, true, {}, {}, {}},
    {"EmptyClauseIsAConflict", 3, {{1, 2}, {}, {3, 7}}, true, {}, {}, {}},
    // The literal behind the discarding position is never examined.
    {"TautologyHidesAnOutOfRangeLiteral", 4, {{1, -1, 9}}, false, {}, {}, {}},
    {"SatisfiedClauseHidesAnOutOfRangeLiteral", 4, {{1}, {1, 9}}, false, {}, {0}, {}},
    {"LiteralMinusNIsTheLastVariable", 3, {{-3, 1}}, false, {{-3, 1}}, {}, {}},
};

// Test output shows a case by its challenge: "n 4: (1 2 -3) (2 3 1)".
void PrintTo(const SimplificationCase& c, std::ostream* out) {
  *out << "n " << c.n << ":";
  // An empty clause prints as "()", which keeps it distinct from a challenge with no clauses.
  for (const auto& clause : c.clauses) {
    *out << " (";
    for (std::size_t i = 0; i < clause.size(); ++i)
      *out << (i == 0 ? "" : " ") << clause[i];
    *out << ")";
  }
}

class Simplification : public testing::TestWithParam<SimplificationCase> {};

} // namespace

TEST_P(Simplification, ReachesItsFixpoint) {
  const SimplificationCase& expected = GetParam();
  Simplified result = simplified(challenge_of(expected.n, expected.clauses));
  // Fatal on a mismatch, because the state of a conflicting run cannot be compared with the lists
  // expected of a finished one.
  ASSERT_EQ(result.conflict, expected.conflict);
  if (expected.conflict) return;
  EXPECT_EQ(plain_clauses(result.state.work_clauses), expected.work_clauses);
  // The count is stored apart from the list, and later steps such as the first room of the
  // occurrence lists depend on it, so the two must agree.
  EXPECT_EQ(result.state.num_clauses, expected.work_clauses.size());
  EXPECT_EQ(indices_set(result.state.forced_true), expected.forced_true);
  EXPECT_EQ(indices_set(result.state.forced_false), expected.forced_false);
}

// GoogleTest needs these names to be unique within the suite and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Simplification, testing::ValuesIn(simplification_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table cases run in the suite "Cases/Simplification", so this plain test can use the bare
// name without mixing two fixture classes in one suite.
TEST(Simplification, AbortsOnALiteralOutOfRange) {
  struct Case {
    std::uint64_t n;
    Clauses clauses;
    const char* literal;
  };
  // The space that ends each expected text stops "literal 5 " from matching a longer number such
  // as 50. In the second case the first clause is valid, so the failure has to come from a later
  // one.
  const Case cases[] = {
      {4, {{1, 5}}, "literal 5 "},
      {4, {{2, 3}, {1, 0, 2}}, "literal 0 "},
      // |INT32_MIN| does not fit in 32 bits; its variable is 2^31 - 1.
      {4, {{1, INT32_MIN}}, "literal -2147483648 "},
  };
  for (const Case& c : cases) {
    try {
      simplified(challenge_of(c.n, c.clauses));
      // Not fatal, so the remaining cases still run when one of them fails to throw.
      ADD_FAILURE() << "no failure for " << c.literal;
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.message, HasSubstr("index out of range"));
      EXPECT_THAT(failure.message, HasSubstr(c.literal));
    }
  }
}

TEST(SetUp, VariableOfEveryLiteralIsDefined) {
  EXPECT_EQ(vantrel::variable_of(1), 0u);
  EXPECT_EQ(vantrel::variable_of(-7), 6u);
  EXPECT_EQ(vantrel::variable_of(INT32_MAX), 2147483646u);
  // One more than INT32_MAX gives, so the magnitude has to be taken in more than 32 signed bits.
  EXPECT_EQ(vantrel::variable_of(INT32_MIN), 2147483647u);
  EXPECT_EQ(vantrel::variable_of(0), ~std::uint64_t{0}); // beyond every n
}

TEST(SetUp, VariableCountBeyondTheLargestArrayIsRefused) {
  // The check is called on its own because the largest accepted count, 2^63 - 1, could never be
  // allocated.
  EXPECT_NO_THROW(vantrel::check_variable_count((std::uint64_t{1} << 63) - 1));
  EXPECT_THROW(vantrel::check_variable_count(std::uint64_t{1} << 63), Failure);
  EXPECT_THROW(vantrel::check_variable_count(~std::uint64_t{0}), Failure);
}

TEST(SetUp, StreamIsSeededFromSeedBytesZeroToSeven) {
  // Eight different bytes, with byte 0 holding 0x01 and byte 7 holding 0x08, so reading them in
  // another order would give another stream.
  Challenge challenge = challenge_of(2, {{1, 2}}, 0x0807060504030201);
  for (int b = 8; b < 32; ++b)
    challenge.seed[b] = 0xff; // not read
  // Zero steps also shows that the simplification draws nothing from the stream.
  EXPECT_TRUE(
      same_stream(simplified(challenge).state.solver_stream, stream_after(0x0807060504030201, 0)));
  EXPECT_TRUE(
      same_stream(simplified(challenge_of(2, {{1, 2}})).state.solver_stream, stream_after(0, 0)));
}

TEST(SetUp, CopiesHoldExactlyTheirLength) {
  // The lengths 3, 1, 5 and 0 include an empty clause, which must take no room at all.
  const Challenge challenge = challenge_of(5, {{1, 2, 3}, {4}, {-5, 1, 2, 3, 4}, {}});
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  // Stops before the simplification, whose passes can replace current_clauses with lists reserved
  // in another way.
  const vantrel::SolverState state = vantrel::create_solver_state(view.challenge);
  EXPECT_EQ(state.forced_true.capacity(), 5u);
  EXPECT_EQ(state.forced_false.capacity(), 5u);
  EXPECT_EQ(state.current_clauses.capacity(), 4u);
  for (const vantrel::Clause& clause : state.current_clauses)
    EXPECT_EQ(clause.capacity(), clause.size());
}

// work_clauses comes from a pass that changed nothing, which made each
// clause in room for the clause it read; the pass before shortened (2, 5, 2)
// in room for 3 and left the tautology out.
TEST(SetUp, WorkClausesHoldExactlyTheirLength) {
  const Simplified result = simplified(challenge_of(5, {{2, 5, 2}, {3, -3}, {1, 2, -3}}));
  EXPECT_EQ(plain_clauses(result.state.work_clauses), (Clauses{{5, 2}, {1, 2, -3}}));
  EXPECT_EQ(result.state.work_clauses.capacity(), 2u);
  for (const vantrel::Clause& clause : result.state.work_clauses)
    EXPECT_EQ(clause.capacity(), clause.size());
  // The list the last pass read was made by the first pass, with room for the
  // three clauses of the challenge.
  EXPECT_EQ(result.state.current_clauses.size(), 2u);
  EXPECT_EQ(result.state.current_clauses.capacity(), 3u);
}

// Lists are indexed by variable and hold clause numbers in ascending order. Clause 0, (1 2 -3),
// puts 0 into pos[0], pos[1] and neg[2]; variable 3 occurs nowhere and keeps two empty lists.
TEST(OccurrenceLists, WorkedExample) {
  Simplified result = simplified(challenge_of(4, {{1, 2, -3}, {1, -2, -3}, {2, 3, 1}}));
  vantrel::build_occurrence_lists(result.state);
  const auto& pos = result.state.pos_occurrences;
  const auto& neg = result.state.neg_occurrences;
  EXPECT_THAT(pos,
              ElementsAre(ElementsAre(0, 1, 2), ElementsAre(0, 2), ElementsAre(2), ElementsAre()));
  EXPECT_THAT(neg, ElementsAre(ElementsAre(), ElementsAre(1), ElementsAre(0, 1), ElementsAre()));
  // Room for floor(3 / 4) + 1 = 1 entry at first use; a second entry grows it to 4.
  const std::size_t pos_room[] = {4, 4, 1, 0};
  const std::size_t neg_room[] = {0, 1, 4, 0};
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(pos[v].capacity(), pos_room[v]) << "pos " << v;
    EXPECT_EQ(neg[v].capacity(), neg_room[v]) << "neg " << v;
  }
}

TEST(OccurrenceLists, FirstUseReservesClausesPerVariablePlusOne) {
  // m = 10, n = 4: first room floor(10 / 4) + 1 = 3, then 6.
  const Clauses clauses = {{1, 2}, {1, -2}, {1, 3}, {1, -3}, {-1, 2},
                           {2, 3}, {2, -4}, {3, 4}, {-2, 3}, {-3, 4}};
  Simplified result = simplified(challenge_of(4, clauses));
  // The first room is computed from the clauses left after simplification, so all ten must survive
  // for the figures above to apply.
  ASSERT_EQ(result.state.num_clauses, 10u);
  vantrel::build_occurrence_lists(result.state);
  for (const auto* lists : {&result.state.pos_occurrences, &result.state.neg_occurrences})
    for (const vantrel::ClauseNumbers& list : *lists) {
      // The longest list here has four entries, so no list grows more than once. Growing from 3 to
      // 6 here and from 1 to 4 in the worked example both fit a new room of twice the old one, but
      // at least 4.
      const std::size_t room = list.empty() ? 0 : list.size() <= 3 ? 3 : 6;
      EXPECT_EQ(list.capacity(), room) << "a list of " << list.size() << " entries";
    }
  EXPECT_THAT(result.state.pos_occurrences[0], ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(result.state.neg_occurrences[3], ElementsAre(6));
}

// Both clauses become units and vanish. The formula would still give floor(0 / 3) + 1 = 1, so a
// capacity of 0 shows that room is reserved at first use and not in advance.
TEST(OccurrenceLists, NoClausesLeaveEveryListEmpty) {
  Simplified result = simplified(challenge_of(3, {{1, 1, 1}, {-1, 2, 2}}));
  ASSERT_EQ(result.state.num_clauses, 0u);
  vantrel::build_occurrence_lists(result.state);
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(result.state.pos_occurrences[v].capacity(), 0u);
    EXPECT_EQ(result.state.neg_occurrences[v].capacity(), 0u);
  }
}
