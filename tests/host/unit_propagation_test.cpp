#include "host/input/unit_propagation.h"

#include <gtest/gtest.h>

using zel_challenges::satisfiability::Challenge;
using zel_host::unit_propagation_refutes;

TEST(UnitPropagation, RefutesOnlyWhatPropagationReaches) {
  const struct {
    const char* name;
    std::uint64_t num_variables;
    std::vector<std::vector<std::int32_t>> clauses;
    bool refuted;
  } cases[] = {
      {"no clauses", 3, {}, false},
      {"an empty clause", 2, {{1, 2}, {}}, true},
      {"opposite units", 2, {{1}, {-1}}, true},
      {"a chain of units", 4, {{1}, {-1, 2}, {-2, 3}, {-3, -1}}, true},
      {"a chain that ends satisfied", 4, {{1}, {-1, 2}, {-2, 3}, {-3, 4}}, false},
      // Repeats count once: -2 -2 is the unit -2 once 1 and 3 hold.
      {"repeated literals", 3, {{1}, {3}, {-1, -3, 2}, {-2, -2, -1}}, true},
      // A tautology constrains nothing, even with units against both signs.
      {"a tautology", 2, {{1, -1, 2}, {-2}}, false},
      // Unsatisfiable, but no clause is ever unit: propagation cannot tell.
      {"every sign pattern of two variables", 2, {{1, 2}, {1, -2}, {-1, 2}, {-1, -2}}, false},
      // A literal beyond num_variables is a variable of its own.
      {"a literal beyond the variables", 1, {{1}, {-1, 5}, {-5}}, true},
      {"beyond the variables, free", 1, {{1}, {-1, 5, 6}, {-5}}, false},
  };
  for (const auto& c : cases) {
    Challenge challenge;
    challenge.num_variables = c.num_variables;
    challenge.clauses = c.clauses;
    EXPECT_EQ(unit_propagation_refutes(challenge), c.refuted) << c.name;
  }
}

// A long chain, propagated once per literal (and quickly): x1, x_i -> x_{i+1},
// and the last one false.
TEST(UnitPropagation, LongChain) {
  constexpr std::int32_t length = 200000;
  Challenge challenge;
  challenge.num_variables = length;
  challenge.clauses.push_back({1});
  for (std::int32_t i = 1; i < length; ++i)
    challenge.clauses.push_back({-i, i + 1});
  EXPECT_FALSE(unit_propagation_refutes(challenge));
  challenge.clauses.push_back({-length});
  EXPECT_TRUE(unit_propagation_refutes(challenge));
}
