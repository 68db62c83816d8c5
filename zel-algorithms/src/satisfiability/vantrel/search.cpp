// The search: steps until every clause is satisfied.
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"
#include "zel-algorithms/src/satisfiability/vantrel/search_loop.h"

namespace zel_algorithms::satisfiability::vantrel {

// The empty asm keeps the call from being dropped.
void search_checkpoint() {
  asm volatile("");
}

void search(SolverState& state, ClauseBookkeeping& bookkeeping) {
  run_search<false>(state, bookkeeping, 0);
}

void search_step(SolverState& state, ClauseBookkeeping& bookkeeping) {
  SearchContext context = open_context(state, bookkeeping);
  Lookahead ahead = look_ahead(context.stream);
  step(context, ahead);
  close_context(context, state, bookkeeping);
}

} // namespace zel_algorithms::satisfiability::vantrel
