// A straightforward search, written down from the rules alone: plain nested
// vectors, full break counts without shortcuts, no prefetching and no
// lookahead. The solver's search must make exactly the same steps.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "random_streams/xoshiro.h"

namespace solver_test {

struct ReferenceSearch {
  std::vector<std::vector<std::int32_t>> clauses;
  std::vector<std::vector<std::uint64_t>> pos_occurrences;
  std::vector<std::vector<std::uint64_t>> neg_occurrences;
  std::vector<std::uint8_t> assignment;
  std::vector<std::uint32_t> true_literal_counts; // as wide as any count of the solver
  std::vector<std::uint64_t> unsat_clauses;
  std::vector<std::uint64_t> unsat_positions;
  zel_challenges::random_streams::XoshiroStream stream;
};

namespace reference {

inline constexpr std::uint64_t not_listed = ~std::uint64_t{0};
inline constexpr std::uint64_t walk_threshold = 9592306918328967168u;

inline std::uint64_t variable(std::int32_t literal) {
  return static_cast<std::uint64_t>(literal < 0 ? -static_cast<std::int64_t>(literal) : literal) -
         1;
}

inline void flip(ReferenceSearch& s, std::uint64_t v) {
  const bool old = s.assignment[v] == 1;
  const std::vector<std::uint64_t>& gains = old ? s.neg_occurrences[v] : s.pos_occurrences[v];
  const std::vector<std::uint64_t>& losses = old ? s.pos_occurrences[v] : s.neg_occurrences[v];
  for (std::uint64_t d : gains) {
    if (s.true_literal_counts[d] == 0) {
      const std::uint64_t k = s.unsat_positions[d];
      s.unsat_positions[d] = not_listed;
      const std::uint64_t e = s.unsat_clauses.back();
      s.unsat_clauses.pop_back();
      if (k < s.unsat_clauses.size()) {
        s.unsat_clauses[k] = e;
        s.unsat_positions[e] = k;
      }
    }
    s.true_literal_counts[d] += 1;
  }
  for (std::uint64_t d : losses) {
    s.true_literal_counts[d] -= 1;
    if (s.true_literal_counts[d] == 0) {
      s.unsat_positions[d] = s.unsat_clauses.size();
      s.unsat_clauses.push_back(d);
    }
  }
  s.assignment[v] = old ? 0 : 1;
}

// The clauses that v satisfies now, and how many of them hold by v alone.
inline std::uint64_t break_count(const ReferenceSearch& s, std::uint64_t v) {
  const auto& satisfied = s.assignment[v] == 1 ? s.pos_occurrences[v] : s.neg_occurrences[v];
  std::uint64_t count = 0;
  for (std::uint64_t d : satisfied)
    count += s.true_literal_counts[d] == 1;
  return count;
}

inline void step(ReferenceSearch& s) {
  const std::uint64_t r = zel_challenges::random_streams::next_word(s.stream);
  const std::uint64_t c = s.unsat_clauses[r % s.unsat_clauses.size()];
  std::vector<std::int32_t>& clause = s.clauses[c];
  std::swap(clause[0], clause[r % clause.size()]);
  std::vector<std::uint64_t> breaks;
  for (std::int32_t literal : clause)
    breaks.push_back(break_count(s, variable(literal)));
  std::size_t chosen = 0;
  while (chosen < clause.size() && breaks[chosen] != 0)
    ++chosen;
  if (chosen == clause.size()) {
    chosen = 0;
    if (r >= walk_threshold)
      for (std::size_t i = 1; i < clause.size(); ++i)
        if (breaks[i] < breaks[chosen]) chosen = i;
  }
  flip(s, variable(clause[chosen]));
}

// Steps until every clause holds, or until max_steps; returns the steps made.
inline std::uint64_t search(ReferenceSearch& s, std::uint64_t max_steps) {
  std::uint64_t steps = 0;
  while (!s.unsat_clauses.empty() && steps < max_steps) {
    step(s);
    ++steps;
  }
  return steps;
}

} // namespace reference
} // namespace solver_test
