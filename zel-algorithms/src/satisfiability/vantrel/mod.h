// The satisfiability solver: stochastic local search from a simplified
// formula and a counted initial assignment.
#pragma once

#include <optional>

#include "zel-algorithms/src/hyperparameter_map.h"
#include "zel-algorithms/src/satisfiability/vantrel/state.h"
#include "zel/module.h"

namespace zel_algorithms::satisfiability::vantrel {

// Reports an all-false assignment at once and, when the search finds one, a
// satisfying assignment, through save_solution. Returns success (0) whenever
// it returns; every failure is raised.
zel_result solve_challenge(const zel_challenge& challenge, const zel_save_solution& save_solution,
                           const std::optional<HyperparameterMap>& hyperparameters);

// Raised by solve_challenge when a clause has more literals than the 8-bit
// true-literal counts of its search can hold (255), after the first report,
// the simplification, the occurrence lists and the initial assignment. It
// carries the working state out of the solve, which unwinds like a failure.
struct CountsTooNarrow {
  SolverState state;
};

// The rest of that solve with 32-bit counts: the bookkeeping, the search and
// the final report. (Every challenge whose clauses fit keeps the 8-bit
// counts and so runs, and is metered, as it always did.)
zel_result continue_with_wide_counts(CountsTooNarrow& handed_over,
                                     const zel_save_solution& save_solution);

// Writes the algorithm's help text to standard output.
void help();

} // namespace zel_algorithms::satisfiability::vantrel
