#include "host/input/unit_propagation.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zel_host {
namespace {

using zel_challenges::satisfiability::variable_of;

// A literal as an index: variable v true is 2v, false 2v + 1, so that the
// index of its negation is the index ^ 1.
using Index = std::uint64_t;
Index index_of(std::int32_t literal) {
  return 2 * variable_of(literal) + (literal < 0 ? 1 : 0);
}

// Marks no literal.
constexpr Index none = ~Index{0};

struct Propagation {
  std::vector<std::vector<Index>> clauses;             // without repeats; tautologies dropped
  std::vector<std::vector<std::uint32_t>> occurrences; // clauses holding each literal
  std::vector<std::int8_t> value;                      // per literal: 1 true, -1 false, 0 open
  std::vector<std::uint32_t> falsified;                // per clause: literals now false
  std::vector<Index> trail;
  bool conflict = false;

  void assign(Index literal) {
    value[literal] = 1;
    value[literal ^ 1] = -1;
    trail.push_back(literal);
  }

  // A clause with all but at most one literal false: a conflict, a unit, or
  // nothing when it is satisfied.
  void examine(const std::vector<Index>& clause) {
    Index open = none;
    for (Index literal : clause) {
      if (value[literal] > 0) return;
      if (value[literal] == 0) open = literal;
    }
    if (open == none)
      conflict = true;
    else
      assign(open);
  }

  void run() {
    for (std::size_t next = 0; next < trail.size() && !conflict; ++next)
      for (std::uint32_t c : occurrences[trail[next] ^ 1])
        if (++falsified[c] + 1 >= clauses[c].size()) {
          examine(clauses[c]);
          if (conflict) return;
        }
  }
};

Propagation setup(const zel_challenges::satisfiability::Challenge& challenge) {
  Propagation p;
  Index end = 0; // past the largest literal in a clause; the others do not matter
  for (const auto& original : challenge.clauses) {
    std::vector<Index> clause;
    for (std::int32_t literal : original)
      if (literal != 0) clause.push_back(index_of(literal));
    // Sorted, a literal and its negation are neighbours.
    std::sort(clause.begin(), clause.end());
    clause.erase(std::unique(clause.begin(), clause.end()), clause.end());
    const bool tautology = std::adjacent_find(clause.begin(), clause.end(), [](Index a, Index b) {
                             return (a ^ 1) == b;
                           }) != clause.end();
    if (tautology) continue;
    for (Index literal : clause)
      end = std::max(end, (literal | 1) + 1);
    p.clauses.push_back(std::move(clause));
  }
  p.occurrences.resize(end);
  p.value.assign(end, 0);
  p.falsified.assign(p.clauses.size(), 0);
  for (std::uint32_t c = 0; c < p.clauses.size(); ++c)
    for (Index literal : p.clauses[c])
      p.occurrences[literal].push_back(c);
  return p;
}

} // namespace

bool unit_propagation_refutes(const zel_challenges::satisfiability::Challenge& challenge) {
  Propagation p = setup(challenge);
  for (const std::vector<Index>& clause : p.clauses) {
    if (clause.size() > 1) continue;
    // An empty clause, or a unit clause: examine decides which it is now.
    p.examine(clause);
    if (p.conflict) return true;
  }
  p.run();
  return p.conflict;
}

} // namespace zel_host
