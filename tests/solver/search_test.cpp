// Search steps: the worked examples step by step, and the tier rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/solver/solver_fixture.h"

using namespace solver_test;
using testing::ElementsAre;

namespace {

// Every variable occurs three times positively and three times negatively.
const Clauses example_clauses = {{-2, 1, 3}, {2, 1, 3},  {-1, -2, -3},
                                 {1, -3, 2}, {2, 3, -1}, {-2, -1, -3}};

} // namespace

TEST(SearchStep, WorkedExampleA) {
  Prepared p = prepared(challenge_of(3, example_clauses));
  EXPECT_THAT(p.state.assignment, ElementsAre(0, 0, 0));
  EXPECT_TRUE(same_stream(p.state.solver_stream, stream_after(0, 0))); // no draw
  EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(1, 0, 3, 1, 1, 3));
  EXPECT_THAT(listed(p.bookkeeping), ElementsAre(1));

  // r = 0x7283e4c96896188c: clause 1, j = 0, break counts 1, 1, 1, walk.
  vantrel::search_step(p.state, p.bookkeeping);
  EXPECT_THAT(p.state.work_clauses[1], ElementsAre(2, 1, 3));
  EXPECT_THAT(p.state.assignment, ElementsAre(0, 1, 0));
  EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(0, 1, 2, 2, 2, 2));
  EXPECT_THAT(listed(p.bookkeeping), ElementsAre(0));

  // r = 0x706b7f2de031bf37: clause 0, j = 1, free move on literal 1.
  vantrel::search_step(p.state, p.bookkeeping);
  EXPECT_THAT(p.state.work_clauses[0], ElementsAre(1, -2, 3));
  EXPECT_THAT(p.state.assignment, ElementsAre(1, 1, 0));
  EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(1, 2, 1, 3, 1, 1));
  EXPECT_EQ(p.bookkeeping.unsat_length, 0u);
  EXPECT_TRUE(same_stream(p.state.solver_stream, stream_after(0, 2)));
}

TEST(SearchStep, WorkedExampleB) {
  // Variables 3 and 4 occur nowhere: each draws a word first.
  Prepared p = prepared(challenge_of(5, example_clauses));
  EXPECT_THAT(p.state.assignment, ElementsAre(0, 0, 0, 0, 0));
  EXPECT_TRUE(same_stream(p.state.solver_stream, stream_after(0, 2)));
  EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(1, 0, 3, 1, 1, 3));
  EXPECT_THAT(listed(p.bookkeeping), ElementsAre(1));

  // r = 0xfad96ea1180d0e12: clause 1, j = 0, no walk; greedy ties at 1, 1, 1.
  vantrel::search_step(p.state, p.bookkeeping);
  EXPECT_THAT(p.state.work_clauses[1], ElementsAre(2, 1, 3));
  EXPECT_THAT(p.state.assignment, ElementsAre(0, 1, 0, 0, 0));
  EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(0, 1, 2, 2, 2, 2));
  EXPECT_THAT(listed(p.bookkeeping), ElementsAre(0));

  // r = 0x76509766802e6373: clause 0, j = 2, free move on literal 3.
  vantrel::search_step(p.state, p.bookkeeping);
  EXPECT_THAT(p.state.work_clauses[0], ElementsAre(3, 1, -2));
  EXPECT_THAT(p.state.assignment, ElementsAre(0, 1, 1, 0, 0));
  EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(1, 2, 1, 1, 3, 1));
  EXPECT_EQ(p.bookkeeping.unsat_length, 0u);
  EXPECT_TRUE(same_stream(p.state.solver_stream, stream_after(0, 4)));
}

// Clause 0 is the only unsatisfied one; none of the helper variables 3 and
// 4 draws. Stream 0's first word 0x7283e4c96896188c is below the walk
// threshold and gives j = 0.
TEST(SearchStep, FreeMoveWinsOverTheWalk) {
  Prepared p =
      prepared(challenge_of(5, {{1, 2, 3}, {-1, 4}, {-2, 4}, {-3, -4}, {-4, 5}, {-4, -5}}));
  ASSERT_THAT(p.state.assignment, ElementsAre(0, 0, 0, 0, 0));
  ASSERT_THAT(listed(p.bookkeeping), ElementsAre(0));
  // Positions 0 and 1 break clauses 1 and 2; position 2 breaks nothing.
  vantrel::search_step(p.state, p.bookkeeping);
  EXPECT_THAT(p.state.work_clauses[0], ElementsAre(1, 2, 3));
  EXPECT_THAT(p.state.assignment, ElementsAre(0, 0, 1, 0, 0));
  EXPECT_EQ(p.bookkeeping.unsat_length, 0u);
}

// Stream 1's first word 0xb69f604af052deb0 is above the walk threshold and
// gives j = 1, so clause 0 is read as (2, 1, 3), with break counts 2, 1, 1.
TEST(SearchStep, GreedyTieGoesToTheEarliestPosition) {
  const Clauses clauses = {{1, 2, 3}, {-2, 4},  {-2, 4},  {-1, 4}, {-3, 4},
                           {-4, -5},  {-4, -5}, {-4, -5}, {-4, -5}};
  Prepared p = prepared(challenge_of(5, clauses, 1));
  ASSERT_THAT(p.state.assignment, ElementsAre(0, 0, 0, 0, 0));
  ASSERT_THAT(listed(p.bookkeeping), ElementsAre(0));
  vantrel::search_step(p.state, p.bookkeeping);
  EXPECT_THAT(p.state.work_clauses[0], ElementsAre(2, 1, 3));
  EXPECT_THAT(p.state.assignment, ElementsAre(1, 0, 0, 0, 0));
  EXPECT_THAT(listed(p.bookkeeping), ElementsAre(3)); // (-1, 4) lost its only true literal
}

TEST(Search, RunsUntilEveryClauseHolds) {
  Prepared p = prepared(challenge_of(3, example_clauses));
  EXPECT_EQ(vantrel::search_counting_steps(p.state, p.bookkeeping), 2u);
  EXPECT_THAT(p.state.assignment, ElementsAre(1, 1, 0));

  Prepared again = prepared(challenge_of(5, example_clauses));
  vantrel::search(again.state, again.bookkeeping);
  EXPECT_THAT(again.state.assignment, ElementsAre(0, 1, 1, 0, 0));
  EXPECT_TRUE(same_stream(again.state.solver_stream, stream_after(0, 4)));
}
