// The clause bookkeeping: true-literal counts and the list of unsatisfied
// clauses, built from the initial assignment.
#include <source_location>
#include <string>

#include "zel-algorithms/src/satisfiability/vantrel/bookkeeping.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"
#include "zel-algorithms/src/satisfiability/vantrel/mod.h"

namespace zel_algorithms::satisfiability::vantrel {
namespace {

// Hands the solve to the 32-bit counts, moving the state (solve_challenge's,
// seen here as const) out of it; the message goes unused. Out of line and
// taking what raise_failure takes, and the state, which the caller already
// holds, so that the check compiles to the blocks of a raised failure:
// create_bookkeeping, and with it every solve whose clauses fit, is metered
// as it was when a longer clause was refused.
[[noreturn, gnu::noinline]] void
raise_counts_too_narrow(std::string /*message*/, const SolverState& state,
                        std::source_location /*location*/ = std::source_location::current()) {
  throw CountsTooNarrow{std::move(const_cast<SolverState&>(state))};
}

// A clause longer than 255 literals would overflow its 8-bit count and be
// taken for unsatisfied.
void check_clause_length(const SolverState& state, const Clause& clause, std::uint64_t c) {
  if (clause.size() > max_clause_length)
    raise_counts_too_narrow("clause " + std::to_string(c) + " has " +
                                std::to_string(clause.size()) + " literals, more than the " +
                                std::to_string(max_clause_length) +
                                " that its true-literal count can hold",
                            state);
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
    check_clause_length(state, state.work_clauses[c], c);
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
