// The clause bookkeeping and the search with 32-bit counts, for a challenge
// with a clause longer than the 8-bit counts hold.
//
// create_wide_bookkeeping repeats create_bookkeeping with the wider type
// rather than sharing a template with it: compiled through one,
// create_bookkeeping changes its blocks, and with them the fuel and the
// signature of every ordinary solve.
#include <limits>
#include <string>

#include "common/failure.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"
#include "zel-algorithms/src/satisfiability/vantrel/search_loop.h"

namespace zel_algorithms::satisfiability::vantrel {
namespace {

constexpr std::size_t longest_wide_clause = std::numeric_limits<std::uint32_t>::max();

void check_clause_length(const Clause& clause, std::uint64_t c) {
  if (clause.size() > longest_wide_clause)
    zel_common::raise_failure("clause " + std::to_string(c) + " has " +
                              std::to_string(clause.size()) + " literals, more than the " +
                              std::to_string(longest_wide_clause) +
                              " that its true-literal count can hold");
}

std::uint32_t count_true_literals(const SolverState& state, const Clause& clause) {
  std::uint32_t count = 0;
  for (std::int32_t literal : clause) {
    const std::uint64_t v = variable_of(literal);
    if (v >= state.num_variables) raise_literal_out_of_range(literal, state.num_variables);
    count += (literal > 0) == (state.assignment[v] != 0);
  }
  return count;
}

} // namespace

WideClauseBookkeeping create_wide_bookkeeping(const SolverState& state) {
  const std::uint64_t m = state.num_clauses;
  WideClauseBookkeeping bookkeeping;
  bookkeeping.true_literal_counts = std::vector<std::uint32_t>(m);
  for (std::uint64_t c = 0; c < m; ++c) {
    check_clause_length(state.work_clauses[c], c);
    bookkeeping.true_literal_counts[c] = count_true_literals(state, state.work_clauses[c]);
  }
  bookkeeping.unsat_clauses = std::vector<std::uint64_t>(m);
  bookkeeping.unsat_positions = std::vector<std::uint64_t>(m, not_listed);
  for (std::uint64_t c = 0; c < m; ++c) {
    if (bookkeeping.true_literal_counts[c] != 0) continue;
    bookkeeping.unsat_positions[c] = bookkeeping.unsat_length;
    bookkeeping.unsat_clauses[bookkeeping.unsat_length++] = c;
  }
  return bookkeeping;
}

void search(SolverState& state, WideClauseBookkeeping& bookkeeping) {
  auto s = open_context(state, bookkeeping);
  std::uint32_t ticks = 0;
  do {
    step_of_any_length(s);
    if ((++ticks & (checkpoint_interval - 1)) == 0) search_checkpoint();
  } while (s.unsat_length != 0);
  close_context(s, state, bookkeeping);
}

} // namespace zel_algorithms::satisfiability::vantrel
