// The worked examples of the solver: each a DIMACS file of
// tests/host/data/solve (which the command-line tests solve too), and the
// reports a solve of it makes, in order: the all-false assignment at once,
// then the one the search finds, unless the set-up ends the solve.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/input/dimacs.h"

namespace worked_examples {

struct WorkedExample {
  const char* name; // as a test names it
  const char* file; // in tests/host/data/solve
  std::vector<std::vector<std::uint8_t>> reports;
};

// Test output names an example by its file.
inline void PrintTo(const WorkedExample& example, std::ostream* out) { *out << example.file; }

inline const WorkedExample all[] = {
    {"WorkedExampleA", "example_a.cnf", {{0, 0, 0}, {1, 1, 0}}},
    {"WorkedExampleB", "example_b.cnf", {{0, 0, 0, 0, 0}, {0, 1, 1, 0, 0}}},
    {"SatisfiedByTheInitialAssignment", "initial_assignment.cnf", {{0, 0, 0, 0}, {1, 1, 0, 0}}},
    {"NoClauses", "no_clauses.cnf", {{0, 0, 0}, {0, 0, 0}}},
    {"ForcedValueIsReported", "unit.cnf", {{0, 0, 0}, {1, 0, 0}}},
    {"ChainedForcedValues", "chained_units.cnf", {{0, 0, 0, 0}, {1, 1, 0, 0}}},
    {"ForcedFalseOverridesNothingElse", "forced_false.cnf", {{0, 0, 0}, {1, 0, 0}}},
    {"ConflictEndsAfterTheFirstReport", "conflict.cnf", {{0, 0}}},
    {"EmptyClauseEndsAfterTheFirstReport", "empty_clause_last.cnf", {{0, 0}}},
    {"NoVariablesNoClauses", "no_variables.cnf", {{}, {}}},
};

inline const WorkedExample& named(std::string_view name) {
  for (const WorkedExample& example : all)
    if (example.name == name) return example;
  throw std::invalid_argument("no worked example " + std::string(name));
}

// The challenge of an example, with the all-zero seed. A test that includes
// this defines ZEL_WORKED_EXAMPLES_DIR, the folder of the files.
inline zel_challenges::satisfiability::Challenge challenge_of(const WorkedExample& example) {
  return zel_host::read_dimacs_file(std::string(ZEL_WORKED_EXAMPLES_DIR) + "/" + example.file);
}

} // namespace worked_examples
