// The search loop and its step, inline so that the loop keeps the working
// state's pointers, the length of unsat_clauses and the stream in registers.
// Each step picks an unsatisfied clause with one stream word and flips one of
// its variables, chosen by the free move, the random walk or the greedy move.
#pragma once

#include <limits>
#include <utility>

#include "zel-algorithms/src/satisfiability/vantrel/bookkeeping.h"

namespace zel_algorithms::satisfiability::vantrel {

// 2^64 times 0.52 as the nearest 64-bit float: a step word below it allows
// the random walk.
inline constexpr std::uint64_t walk_threshold = 0x851EB851EB852000;
static_assert(walk_threshold == static_cast<std::uint64_t>(0.52 * 18446744073709551616.0));

// Steps between two checkpoints; a power of two, so the test is a mask.
inline constexpr std::uint32_t checkpoint_interval = 4096;
static_assert((checkpoint_interval & (checkpoint_interval - 1)) == 0);

// Does nothing, but as a real call that returns it is where the metering
// commits the fuel the loop has charged, so that a search that cannot
// succeed meets its budget. Defined in search.cpp.
[[gnu::noinline]] void search_checkpoint();

// S(v) for the variable of a literal of an unsatisfied clause. That literal
// is false, so v satisfies exactly the clauses of the opposite literal.
[[gnu::always_inline]] inline const ClauseNumbers& satisfied_by(const SearchContext& s,
                                                                std::int32_t literal) {
  const std::uint64_t v = variable_of(literal);
  return literal > 0 ? s.neg_occurrences[v] : s.pos_occurrences[v];
}

// Whether flipping breaks no clause: stops at the first clause whose only
// true literal the flip would take.
[[gnu::always_inline]] inline bool breaks_nothing(const SearchContext& s,
                                                  const ClauseNumbers& satisfied) {
  for (std::uint64_t d : satisfied)
    if (s.true_literal_counts[d] == 1) return false;
  return true;
}

// The break count, stopping once it reaches `limit` (it can then no longer
// be smaller than an earlier position's).
[[gnu::always_inline]] inline std::uint64_t
break_count(const SearchContext& s, const ClauseNumbers& satisfied, std::uint64_t limit) {
  std::uint64_t count = 0;
  for (std::uint64_t d : satisfied)
    if (s.true_literal_counts[d] == 1 && ++count == limit) break;
  return count;
}

// The first position whose flip breaks nothing, or null.
[[gnu::always_inline]] inline const std::int32_t*
free_move(const SearchContext& s, const std::int32_t* literals, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (breaks_nothing(s, satisfied_by(s, literals[i]))) return literals + i;
  return nullptr;
}

// The literal of the smallest break count; the earliest position wins ties.
[[gnu::always_inline]] inline std::int32_t
greedy_move(const SearchContext& s, const std::int32_t* literals, std::size_t length) {
  std::int32_t best = literals[0];
  std::uint64_t best_count =
      break_count(s, satisfied_by(s, best), std::numeric_limits<std::uint64_t>::max());
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint64_t count = break_count(s, satisfied_by(s, literals[i]), best_count);
    if (count < best_count) {
      best = literals[i];
      best_count = count;
    }
  }
  return best;
}

// r mod length; three-literal clauses, the usual case, take a division by a
// constant.
[[gnu::always_inline]] inline std::uint64_t position_of(std::uint64_t r, std::uint64_t length) {
  return length == 3 ? r % 3 : r % length;
}

[[gnu::always_inline]] inline void step(SearchContext& s) {
  const std::uint64_t r = zel_challenges::random_streams::next_word(s.stream);
  Clause& clause = s.clauses[s.unsat_clauses[r % s.unsat_length]];
  std::int32_t* literals = clause.data();
  const std::size_t length = clause.size(); // at least 2 after the set-up
  std::swap(literals[0], literals[position_of(r, length)]);
  std::int32_t chosen;
  if (const std::int32_t* free = free_move(s, literals, length))
    chosen = *free;
  else if (r < walk_threshold)
    chosen = literals[0];
  else
    chosen = greedy_move(s, literals, length);
  flip(s, variable_of(chosen));
}

// The loop. The counted variant, for measurements and tests, also stops
// after max_steps steps; the module's search has no counter and no bound.
template <bool counted>
std::uint64_t run_search(SolverState& state, ClauseBookkeeping& bookkeeping,
                         [[maybe_unused]] std::uint64_t max_steps) {
  SearchContext s = open_context(state, bookkeeping);
  std::uint64_t steps = 0;
  std::uint32_t ticks = 0;
  do {
    step(s);
    if constexpr (counted)
      if (++steps == max_steps) break;
    if ((++ticks & (checkpoint_interval - 1)) == 0) search_checkpoint();
  } while (s.unsat_length != 0);
  close_context(s, state, bookkeeping);
  return steps;
}

} // namespace zel_algorithms::satisfiability::vantrel
