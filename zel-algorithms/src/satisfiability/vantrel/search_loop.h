// The search loop and its step, inline so that the loop keeps the working
// state's pointers, the length of unsat_clauses and the stream in registers.
// Each step picks an unsatisfied clause with one stream word and flips one of
// its variables, chosen by the free move, the random walk or the greedy move.
//
// On large instances a step waits on memory far more than it computes: the
// picked clause, the occurrence lists of its variables and the counts of the
// clauses in them are scattered over hundreds of megabytes. So a step reads
// everything it may need for all literals of the clause before it decides
// anything, letting those misses overlap, and it prefetches what the next
// step will most likely read, whose stream word is known one step ahead.
// None of this changes a decision.
#pragma once

#include <array>
#include <memory>
#include <type_traits>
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

// The next step's word, drawn from a copy of the stream one step early, and
// the position in unsat_clauses that it picks if the list then has
// guessed_length entries (0: no guess).
struct Lookahead {
  std::uint64_t word;
  XoshiroStream after; // the stream once the word is drawn
  std::uint64_t guessed_length;
  std::uint64_t guessed_position;
};

[[gnu::always_inline]] inline Lookahead look_ahead(XoshiroStream stream) {
  const std::uint64_t word = zel_challenges::random_streams::next_word(stream);
  return {word, stream, 0, 0};
}

// One literal of the picked clause, with what the step reads for it. The
// clause is unsatisfied, so the literal is false: its variable satisfies
// exactly the clauses of the opposite literal, S(v), which a flip would
// lose, and the flip would make the clauses of the literal itself gain.
struct Candidate {
  std::int32_t literal;
  std::uint64_t variable;
  const std::uint64_t* satisfied; // S(v)
  const std::uint64_t* satisfied_end;
  const std::uint64_t* gains;
  const std::uint64_t* gains_end;
  // The first clause of S(v) whose only true literal is this one: the
  // clause that stops a free move. satisfied_end when there is none.
  const std::uint64_t* first_break;
};

template <class Context>
[[gnu::always_inline]] inline Candidate candidate_of(const Context& s, std::int32_t literal) {
  const std::uint64_t v = variable_of(literal);
  const ClauseNumbers& satisfied = literal > 0 ? s.neg_occurrences[v] : s.pos_occurrences[v];
  const ClauseNumbers& gains = literal > 0 ? s.pos_occurrences[v] : s.neg_occurrences[v];
  __builtin_prefetch(satisfied.data());
  __builtin_prefetch(gains.data());
  return {literal,          v,
          satisfied.data(), std::to_address(satisfied.end()),
          gains.data(),     std::to_address(gains.end()),
          nullptr};
}

// The first clause of [d, end) with a true-literal count of 1, or end.
template <class Context>
[[gnu::always_inline]] inline const std::uint64_t*
find_break(const Context& s, const std::uint64_t* d, const std::uint64_t* end) {
  while (d != end && s.true_literal_counts[*d] != 1)
    ++d;
  return d;
}

// The break count of a candidate without a free move, stopping once it
// reaches `limit` (it can then no longer be smaller than an earlier
// position's). The clauses before first_break hold no break.
template <class Context>
[[gnu::always_inline]] inline std::uint64_t break_count(const Context& s, const Candidate& c,
                                                        std::uint64_t limit) {
  std::uint64_t count = 1;
  for (const std::uint64_t* d = c.first_break + 1; d != c.satisfied_end && count != limit; ++d)
    count += s.true_literal_counts[*d] == 1;
  return count;
}

// Calls visit(i) for the positions i = 0, 1, ... of a clause until it
// returns false. A length known at compile time (std::integral_constant)
// unrolls the visits, each with its own constant i, so that an array
// indexed by i stays in registers; a std::size_t length loops.
template <class Visit>
[[gnu::always_inline]] inline void visit_positions(std::size_t length, Visit visit) {
  for (std::size_t i = 0; i < length && visit(i); ++i) {
  }
}

template <std::size_t length, class Visit>
[[gnu::always_inline]] inline void visit_positions(std::integral_constant<std::size_t, length>,
                                                   Visit visit) {
  [&]<std::size_t... i>(std::index_sequence<i...>) __attribute__((always_inline)) {
    (visit(std::integral_constant<std::size_t, i>{}) && ...);
  }
  (std::make_index_sequence<length>{});
}

// The choice of a step, and the break count it will leave behind when it is
// known (the guess 1 for the walk), for the lookahead.
struct Choice {
  std::size_t position;
  std::uint64_t breaks;
};

template <std::size_t max_length, class Length>
[[gnu::always_inline]] inline Choice choose(const SearchContext& s,
                                            std::array<Candidate, max_length>& candidates,
                                            Length length, std::uint64_t r) {
  // Free move: the first position whose flip breaks nothing.
  Choice choice{0, 0};
  bool free = false;
  visit_positions(
      length, [&](auto i) __attribute__((always_inline)) {
        Candidate& c = candidates[i];
        c.first_break = find_break(s, c.satisfied, c.satisfied_end);
        free = c.first_break == c.satisfied_end;
        if (free) choice.position = i;
        return !free;
      });
  if (free) return choice;
  // Random walk: the literal now at position 0.
  if (r < walk_threshold) return {0, 1};
  // Greedy move: the smallest break count, the earliest position on ties.
  choice.breaks = ~std::uint64_t{0};
  visit_positions(
      length, [&](auto i) __attribute__((always_inline)) {
        const std::uint64_t count = break_count(s, candidates[i], choice.breaks);
        if (count < choice.breaks) choice = {i, count};
        return true;
      });
  return choice;
}

// Prefetches the clause that the next step picks if the flip leaves
// `expected` clauses unsatisfied; a wrong guess costs only the prefetch.
// The guess: the picked clause leaves the list and the clauses the flip
// breaks join it; that the flip also satisfies another listed clause is
// rare.
[[gnu::always_inline]] inline void prefetch_next_clause(const SearchContext& s, Lookahead& ahead,
                                                        std::uint64_t expected) {
  if (expected == 0) return;
  ahead.guessed_length = expected;
  ahead.guessed_position = ahead.word % expected;
  __builtin_prefetch(&s.clauses[s.unsat_clauses[ahead.guessed_position]]);
}

// Reads all candidates of the picked clause, chooses one and flips it. The
// chosen literal is false, so the new value of its variable is its sign.
template <std::size_t max_length, class Length>
[[gnu::always_inline]] inline void choose_and_flip(SearchContext& s, const std::int32_t* literals,
                                                   Length length, std::uint64_t r,
                                                   Lookahead& ahead) {
  std::array<Candidate, max_length> candidates;
  visit_positions(
      length, [&](auto i) __attribute__((always_inline)) {
        candidates[i] = candidate_of(s, literals[i]);
        return true;
      });
  const Choice choice = choose(s, candidates, length, r);
  // Picked out visit by visit, with constant indices: indexing the array by
  // the chosen position would move the three candidates to memory.
  Candidate c = candidates[0];
  visit_positions(
      length, [&](auto i) __attribute__((always_inline)) {
        if (i == choice.position) c = candidates[i];
        return true;
      });
  prefetch_next_clause(s, ahead, s.unsat_length - 1 + choice.breaks);
  update_counts(s, c.gains, c.gains_end, c.satisfied, c.satisfied_end);
  s.assignment[c.variable] = c.literal > 0;
}

// r mod length; three-literal clauses, the usual case, take a division by a
// constant.
[[gnu::always_inline]] inline std::uint64_t position_of(std::uint64_t r, std::uint64_t length) {
  return length == 3 ? r % 3 : r % length;
}

// One step with the word `ahead` holds; `ahead` becomes the next step's.
[[gnu::always_inline]] inline void step(SearchContext& s, Lookahead& ahead) {
  const std::uint64_t r = ahead.word;
  // r mod the length, unless the last step's guess of the length was right.
  const std::uint64_t index =
      s.unsat_length == ahead.guessed_length ? ahead.guessed_position : r % s.unsat_length;
  s.stream = ahead.after;
  ahead = look_ahead(s.stream);
  const std::uint64_t picked = s.unsat_clauses[index];
  __builtin_prefetch(&s.unsat_positions[picked], 1); // the flip takes it off the list
  Clause& clause = s.clauses[picked];
  std::int32_t* literals = clause.data();
  const std::size_t length = clause.size(); // 2 to 255 after the set-up
  std::swap(literals[0], literals[position_of(r, length)]);
  if (length == 3) [[likely]]
    choose_and_flip<3>(s, literals, std::integral_constant<std::size_t, 3>{}, r, ahead);
  else
    choose_and_flip<max_clause_length>(s, literals, length, r, ahead);
}

// The loop. The counted variant, for measurements and tests, also stops
// after max_steps steps; the module's search has no counter and no bound.
template <bool counted>
std::uint64_t run_search(SolverState& state, ClauseBookkeeping& bookkeeping,
                         [[maybe_unused]] std::uint64_t max_steps) {
  SearchContext s = open_context(state, bookkeeping);
  Lookahead ahead = look_ahead(s.stream);
  std::uint64_t steps = 0;
  std::uint32_t ticks = 0;
  do {
    step(s, ahead);
    if constexpr (counted)
      if (++steps == max_steps) break;
    if ((++ticks & (checkpoint_interval - 1)) == 0) search_checkpoint();
  } while (s.unsat_length != 0);
  close_context(s, state, bookkeeping);
  return steps;
}

// A step with 32-bit counts, whose clause may have any number of literals.
// It keeps nothing per position, reading a literal's lists again where a
// later tier needs them, and decides as step() does.
template <class Context> [[gnu::always_inline]] inline void step_of_any_length(Context& s) {
  const std::uint64_t r = zel_challenges::random_streams::next_word(s.stream);
  Clause& clause = s.clauses[s.unsat_clauses[r % s.unsat_length]];
  std::int32_t* literals = clause.data();
  const std::size_t length = clause.size();
  std::swap(literals[0], literals[r % length]);
  std::size_t chosen = length; // none yet
  for (std::size_t i = 0; i < length && chosen == length; ++i) {
    const Candidate c = candidate_of(s, literals[i]);
    if (find_break(s, c.satisfied, c.satisfied_end) == c.satisfied_end) chosen = i;
  }
  if (chosen == length && r < walk_threshold) chosen = 0;
  if (chosen == length) {
    std::uint64_t fewest = ~std::uint64_t{0};
    for (std::size_t i = 0; i < length; ++i) {
      Candidate c = candidate_of(s, literals[i]);
      c.first_break = find_break(s, c.satisfied, c.satisfied_end);
      const std::uint64_t count = break_count(s, c, fewest);
      if (count < fewest) fewest = count, chosen = i;
    }
  }
  const Candidate c = candidate_of(s, literals[chosen]);
  update_counts(s, c.gains, c.gains_end, c.satisfied, c.satisfied_end);
  s.assignment[c.variable] = c.literal > 0;
}

} // namespace zel_algorithms::satisfiability::vantrel
