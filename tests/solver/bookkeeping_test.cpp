// The clause bookkeeping: counts, the order of unsat_clauses and the flips
// that keep both exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/solver/solver_fixture.h"

using namespace solver_test;
using testing::Each;
using testing::ElementsAre;

namespace {

// The value in unsat_positions for a clause that is not in unsat_clauses. With all 64 bits set it
// can't be a real index into the list.
constexpr std::uint64_t unlisted = ~std::uint64_t{0};

// A state with the given clauses and assignment, as the search would see it.
Prepared with_assignment(std::uint64_t n, const Clauses& clauses,
                         std::vector<std::uint8_t> assignment) {
  // The clauses go through the simplification first, while the tests name clauses by their place
  // in the input, so the input must be one that it leaves as it is.
  Prepared result{simplified(challenge_of(n, clauses)).state, {}};
  vantrel::build_occurrence_lists(result.state);
  result.state.assignment = std::move(assignment);
  // Made last, because the counts depend on the assignment set just above.
  result.bookkeeping = vantrel::create_bookkeeping(result.state);
  return result;
}

} // namespace

TEST(Bookkeeping, CountsTrueLiterals) {
  const Clauses clause = {{1, -2, 3}};
  struct Case {
    std::vector<std::uint8_t> assignment;
    std::uint8_t count;
  };
  // A positive literal holds at value 1, a negative one at 0. For (1, 0, 0) the literals 1 and -2
  // hold, giving 2; for (1, 1, 0) only 1 holds; for (0, 1, 0) none does, so clause 0 is listed at
  // position 0.
  for (const Case& c : {Case{{1, 0, 0}, 2}, Case{{1, 1, 0}, 1}, Case{{0, 1, 0}, 0}}) {
    const Prepared p = with_assignment(3, clause, c.assignment);
    EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(c.count));
    EXPECT_EQ(listed(p.bookkeeping),
              c.count == 0 ? std::vector<std::uint64_t>{0} : std::vector<std::uint64_t>{});
    EXPECT_THAT(p.bookkeeping.unsat_positions, ElementsAre(c.count == 0 ? 0 : unlisted));
  }
}

TEST(Bookkeeping, ListsUnsatisfiedClausesInIncreasingOrder) {
  const Clauses clauses = {{1, 2}, {-1, 3}, {2, 3}, {-2, -3}, {1, 3}, {-1, -2}};
  // Only variable 1 is true, so clause 1 (-1, 3) and clause 2 (2, 3) have no true literal, while
  // clause 3 (-2, -3) has two.
  const Prepared p = with_assignment(3, clauses, {1, 0, 0});
  EXPECT_THAT(p.bookkeeping.true_literal_counts, ElementsAre(1, 0, 0, 2, 1, 1));
  EXPECT_THAT(listed(p.bookkeeping), ElementsAre(1, 2));
  EXPECT_THAT(p.bookkeeping.unsat_positions,
              ElementsAre(unlisted, 0, 1, unlisted, unlisted, unlisted));
  EXPECT_EQ(p.bookkeeping.unsat_clauses.capacity(), 6u); // room for every clause
}

TEST(Bookkeeping, AllSatisfiedListsNothing) {
  const Prepared p = with_assignment(3, {{1, 2}, {-1, 3}, {2, 3}}, {1, 1, 1});
  EXPECT_EQ(p.bookkeeping.unsat_length, 0u);
  EXPECT_THAT(p.bookkeeping.unsat_positions, Each(unlisted));
}

// unsat_clauses = (2, 5, 7, 9); variable 0 occurs positively in 5 and 9
// (count 0) and negatively in 4 (count 1), so flipping it to true gains 5 and
// 9 and loses 4.
class ListExample : public testing::Test {
protected:
  // Sets the state by hand instead of deriving it from clauses, so that the order of the list and
  // each count are chosen freely.
  void SetUp() override {
    state.num_variables = 1;
    state.assignment = {0};
    state.pos_occurrences = occurrence_lists({{5, 9}});
    state.neg_occurrences = occurrence_lists({{4}});
    // The zeros stand exactly at 2, 5, 7 and 9, the listed clauses.
    book.true_literal_counts = {1, 1, 0, 1, 1, 0, 2, 0, 2, 0};
    // Only the first unsat_length entries count; the zeros after them are spare room, not clause
    // 0.
    book.unsat_clauses = {2, 5, 7, 9, 0, 0, 0, 0, 0, 0};
    book.unsat_length = 4;
    book.unsat_positions = std::vector<std::uint64_t>(10, unlisted);
    // Keeps the two arrays inverse to each other: unsat_positions[unsat_clauses[i]] == i for each
    // listed clause.
    for (std::uint64_t i = 0; i < 4; ++i)
      book.unsat_positions[book.unsat_clauses[i]] = i;
  }
  vantrel::SolverState state;
  vantrel::ClauseBookkeeping book;
};

// Clause 5 leaves position 1 and the last entry, 9, takes its place: (2, 9, 7). Then 9 leaves
// position 1 and 7 moves there: (2, 7). Last, clause 4 drops to count 0 and is appended: (2, 7,
// 4). Handling the losses first would give another order.
TEST_F(ListExample, GainsMoveTheLastEntryIntoTheGapThenLossesAppend) {
  vantrel::flip_variable(state, book, 0);
  EXPECT_THAT(listed(book), ElementsAre(2, 7, 4));
  EXPECT_EQ(book.unsat_positions[2], 0u);
  EXPECT_EQ(book.unsat_positions[7], 1u);
  EXPECT_EQ(book.unsat_positions[4], 2u);
  EXPECT_EQ(book.unsat_positions[5], unlisted);
  EXPECT_EQ(book.unsat_positions[9], unlisted);
  EXPECT_THAT(book.true_literal_counts, ElementsAre(1, 1, 0, 1, 0, 1, 2, 0, 2, 1));
  EXPECT_THAT(state.assignment, ElementsAre(1));
}

// The second flip swaps the roles: clause 4 gains, 5 and 9 lose. The order matters because the
// search picks a clause by its index in this list, so another order leads to other steps.
TEST_F(ListExample, FlippingBackRestoresCountsButNotOrder) {
  const std::vector<std::uint8_t> counts = book.true_literal_counts;
  vantrel::flip_variable(state, book, 0);
  vantrel::flip_variable(state, book, 0);
  EXPECT_EQ(book.true_literal_counts, counts);
  // 4 was the last entry: removing it moves nothing; then 5 and 9 append.
  EXPECT_THAT(listed(book), ElementsAre(2, 7, 5, 9));
  EXPECT_EQ(book.unsat_positions[4], unlisted);
  EXPECT_EQ(book.unsat_positions[5], 2u);
  EXPECT_EQ(book.unsat_positions[9], 3u);
  EXPECT_THAT(state.assignment, ElementsAre(0));
}

// The list changes only when a count leaves 0 or reaches it, and neither clause here does.
TEST_F(ListExample, CountsAboveZeroOnlyMove) {
  state.pos_occurrences = occurrence_lists({{6}}); // count 2 becomes 3
  state.neg_occurrences = occurrence_lists({{8}}); // count 2 becomes 1 and stays unlisted
  vantrel::flip_variable(state, book, 0);
  EXPECT_EQ(book.true_literal_counts[6], 3);
  EXPECT_EQ(book.true_literal_counts[8], 1);
  EXPECT_THAT(listed(book), ElementsAre(2, 5, 7, 9));
}

// 65,536 true literals: an 8- or 16-bit count would read 0, unsatisfied.
TEST(Bookkeeping, WideCountsHoldEveryTrueLiteral) {
  constexpr std::int32_t length = 65'536;
  vantrel::SolverState state;
  state.num_variables = length + 1;
  vantrel::Clause clause;
  // Every variable is false, so each negated literal holds and clause 0 counts all 65,536.
  for (std::int32_t literal = 1; literal <= length; ++literal)
    clause.push_back(-literal);
  state.work_clauses.push_back(std::move(clause));
  // Both literals are positive over false variables, so this clause has count 0 and is the one
  // listed.
  state.work_clauses.push_back(vantrel::Clause{length + 1, 1});
  state.num_clauses = 2;
  state.assignment.assign(length + 1, 0);
  const vantrel::WideClauseBookkeeping b = vantrel::create_wide_bookkeeping(state);
  EXPECT_THAT(b.true_literal_counts, ElementsAre(65'536u, 0u));
  EXPECT_THAT(listed(b), ElementsAre(1));
  EXPECT_THAT(b.unsat_positions, ElementsAre(unlisted, 0));
}
