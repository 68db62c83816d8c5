// The satisfiability solver: stochastic local search from a simplified
// formula and a counted initial assignment.
#pragma once

#include <optional>

#include "zel-algorithms/src/hyperparameter_map.h"
#include "zel/module.h"

namespace zel_algorithms::satisfiability::vantrel {

// Reports an all-false assignment at once and, when the search finds one, a
// satisfying assignment, through save_solution. Returns success (0) whenever
// it returns; every failure is raised.
zel_result solve_challenge(const zel_challenge& challenge, const zel_save_solution& save_solution,
                           const std::optional<HyperparameterMap>& hyperparameters);

// Writes the algorithm's help text to standard output.
void help();

} // namespace zel_algorithms::satisfiability::vantrel
