// The view of the working state that flips and search steps run on, and the
// flip itself. Inline, so that the search loop keeps the view, the length of
// unsat_clauses and the stream in registers.
#pragma once

#include <memory>

#include "zel-algorithms/src/satisfiability/vantrel/state.h"

namespace zel_algorithms::satisfiability::vantrel {

// Raw pointers into the state; every index used through them is in range by
// the invariants of the set-up and the bookkeeping, so nothing is checked.
// Count is the type of the true-literal counts.
template <class Count> struct SearchContextOf {
  Clause* clauses;
  const ClauseNumbers* pos_occurrences;
  const ClauseNumbers* neg_occurrences;
  std::uint8_t* assignment;
  Count* true_literal_counts;
  std::uint64_t* unsat_clauses;
  std::uint64_t unsat_length;
  std::uint64_t* unsat_positions;
  XoshiroStream stream;
};

using SearchContext = SearchContextOf<std::uint8_t>;

template <class Bookkeeping>
[[gnu::always_inline]] inline auto open_context(SolverState& state, Bookkeeping& bookkeeping) {
  using Count = typename decltype(bookkeeping.true_literal_counts)::value_type;
  return SearchContextOf<Count>{state.work_clauses.data(),
                                state.pos_occurrences.data(),
                                state.neg_occurrences.data(),
                                state.assignment.data(),
                                bookkeeping.true_literal_counts.data(),
                                bookkeeping.unsat_clauses.data(),
                                bookkeeping.unsat_length,
                                bookkeeping.unsat_positions.data(),
                                state.solver_stream};
}

// Stores what the context held as values back into the state.
template <class Context, class Bookkeeping>
[[gnu::always_inline]] inline void close_context(const Context& context, SolverState& state,
                                                 Bookkeeping& bookkeeping) {
  state.solver_stream = context.stream;
  bookkeeping.unsat_length = context.unsat_length;
}

// Removes clause d by moving the last entry into its place.
template <class Context>
[[gnu::always_inline]] inline void unlist_clause(Context& s, std::uint64_t d) {
  const std::uint64_t k = s.unsat_positions[d];
  s.unsat_positions[d] = not_listed;
  const std::uint64_t last = s.unsat_clauses[--s.unsat_length];
  if (k < s.unsat_length) {
    s.unsat_clauses[k] = last;
    s.unsat_positions[last] = k;
  }
}

template <class Context>
[[gnu::always_inline]] inline void list_clause(Context& s, std::uint64_t d) {
  s.unsat_positions[d] = s.unsat_length;
  s.unsat_clauses[s.unsat_length++] = d;
}

// The counts and the list of unsatisfied clauses through one flip: all gains
// first, then all losses, each list in its increasing order. This order
// fixes the order of unsat_clauses and so which clause later steps pick.
template <class Context>
[[gnu::always_inline]] inline void
update_counts(Context& s, const std::uint64_t* gains, const std::uint64_t* gains_end,
              const std::uint64_t* losses, const std::uint64_t* losses_end) {
  for (; gains != gains_end; ++gains)
    if (s.true_literal_counts[*gains]++ == 0) unlist_clause(s, *gains);
  for (; losses != losses_end; ++losses)
    if (--s.true_literal_counts[*losses] == 0) list_clause(s, *losses);
}

// Negates assignment[v], the assignment last.
template <class Context> [[gnu::always_inline]] inline void flip(Context& s, std::uint64_t v) {
  const std::uint8_t old = s.assignment[v];
  const ClauseNumbers& gains = old ? s.neg_occurrences[v] : s.pos_occurrences[v];
  const ClauseNumbers& losses = old ? s.pos_occurrences[v] : s.neg_occurrences[v];
  update_counts(s, gains.data(), std::to_address(gains.end()), losses.data(),
                std::to_address(losses.end()));
  s.assignment[v] = static_cast<std::uint8_t>(1 - old);
}

} // namespace zel_algorithms::satisfiability::vantrel
