// The clause bookkeeping: true-literal counts and the list of unsatisfied
// clauses, built from the initial assignment.
#include <string>

#include "common/failure.h"
#include "zel-algorithms/src/satisfiability/vantrel/bookkeeping.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"

namespace zel_algorithms::satisfiability::vantrel {
namespace {

using zel_common::raise_failure;

// A clause longer than 255 literals would overflow its 8-bit count and be
// taken for unsatisfied; such a challenge is refused before the search.
void check_clause_length(const Clause& clause, std::uint64_t c) {
  if (clause.size() > max_clause_length)
    raise_failure("clause " + std::to_string(c) + " has " + std::to_string(clause.size()) +
                  " literals, more than the " + std::to_string(max_clause_length) +
                  " that its true-literal count can hold");
}

std::uint8_t count_true_literals(const SolverState& state, const Clause& clause) {
  std::uint8_t count = 0;
  for (std::int32_t literal : clause) {
    const std::uint64_t v = variable_of(literal);
    if (v >= state.num_variables) raise_literal_out_of_range(literal, state.num_variables);
    count += (literal > 0) == (state.assignment[v] != 0);
  }
  return count;
}

} // namespace

ClauseBookkeeping create_bookkeeping(const SolverState& state) {
  const std::uint64_t m = state.num_clauses;
  ClauseBookkeeping bookkeeping;
  bookkeeping.true_literal_counts = std::vector<std::uint8_t>(m);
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

void flip_variable(SolverState& state, ClauseBookkeeping& bookkeeping, std::uint64_t v) {
  SearchContext context = open_context(state, bookkeeping);
  flip(context, v);
  close_context(context, state, bookkeeping);
}

} // namespace zel_algorithms::satisfiability::vantrel
