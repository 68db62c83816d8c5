#include "host/input/unit_propagation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zel_host {
namespace {

using Literal = std::int64_t;

// Literals as indices: variable v true is 2(v - 1), false 2(v - 1) + 1.
std::size_t index_of(Literal literal) {
  const std::uint64_t variable = static_cast<std::uint64_t>(std::llabs(literal)) - 1;
  return 2 * variable + (literal < 0 ? 1 : 0);
}

struct Propagation {
  std::vector<std::vector<Literal>> clauses;           // without repeats; tautologies dropped
  std::vector<std::vector<std::uint32_t>> occurrences; // clauses holding each literal
  std::vector<std::int8_t> value;       // per literal index: 1 true, -1 false, 0 open
  std::vector<std::uint32_t> falsified; // per clause: literals now false
  std::vector<Literal> trail;
  bool conflict = false;

  std::int8_t value_of(Literal literal) const { return value[index_of(literal)]; }

  void assign(Literal literal) {
    value[index_of(literal)] = 1;
    value[index_of(-literal)] = -1;
    trail.push_back(literal);
  }

  // A clause with all but at most one literal false: a conflict, a unit, or
  // nothing when it is satisfied.
  void examine(const std::vector<Literal>& clause) {
    Literal open = 0;
    for (Literal literal : clause) {
      if (value_of(literal) > 0) return;
      if (value_of(literal) == 0) open = literal;
    }
    if (open == 0)
      conflict = true;
    else
      assign(open);
  }

  void run() {
    for (std::size_t next = 0; next < trail.size() && !conflict; ++next)
      for (std::uint32_t c : occurrences[index_of(-trail[next])])
        if (++falsified[c] + 1 >= clauses[c].size()) {
          examine(clauses[c]);
          if (conflict) return;
        }
  }
};

Propagation setup(const zel_challenges::satisfiability::Challenge& challenge) {
  Propagation p;
  std::uint64_t variables = 0; // the largest one in a clause; the others do not matter
  for (const auto& original : challenge.clauses) {
    std::vector<Literal> clause;
    for (std::int32_t literal : original)
      if (literal != 0) clause.push_back(literal);
    std::sort(clause.begin(), clause.end());
    clause.erase(std::unique(clause.begin(), clause.end()), clause.end());
    const bool tautology = std::any_of(clause.begin(), clause.end(), [&](Literal literal) {
      return std::binary_search(clause.begin(), clause.end(), -literal);
    });
    if (tautology) continue;
    for (Literal literal : clause)
      variables =
          std::max<std::uint64_t>(variables, static_cast<std::uint64_t>(std::llabs(literal)));
    p.clauses.push_back(std::move(clause));
  }
  p.occurrences.resize(2 * variables);
  p.value.assign(2 * variables, 0);
  p.falsified.assign(p.clauses.size(), 0);
  for (std::uint32_t c = 0; c < p.clauses.size(); ++c)
    for (Literal literal : p.clauses[c])
      p.occurrences[index_of(literal)].push_back(c);
  return p;
}

} // namespace

bool unit_propagation_refutes(const zel_challenges::satisfiability::Challenge& challenge) {
  Propagation p = setup(challenge);
  for (const std::vector<Literal>& clause : p.clauses) {
    if (clause.size() > 1) continue;
    // An empty clause, or a unit clause: examine decides which it is now.
    p.examine(clause);
    if (p.conflict) return true;
  }
  p.run();
  return p.conflict;
}

} // namespace zel_host
