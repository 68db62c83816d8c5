// The search with a step counter, for measurements. Not part of the module.
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"
#include "zel-algorithms/src/satisfiability/vantrel/search_loop.h"

namespace zel_algorithms::satisfiability::vantrel {

std::uint64_t search_counting_steps(SolverState& state, ClauseBookkeeping& bookkeeping,
                                    std::uint64_t max_steps) {
  return run_search<true>(state, bookkeeping, max_steps);
}

} // namespace zel_algorithms::satisfiability::vantrel
