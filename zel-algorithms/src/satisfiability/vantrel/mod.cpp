// The solver's entry: the phases of a solve in their order, and the help
// text.
#include "zel-algorithms/src/satisfiability/vantrel/mod.h"

#include <cstdio>
#include <cstdlib>

#include "zel-algorithms/src/satisfiability/vantrel/internal.h"

namespace zel_algorithms::satisfiability::vantrel {

namespace {
constexpr zel_result success = 0;
}

bool prepare_search(const zel_challenge& challenge, SolverState& state,
                    ClauseBookkeeping& bookkeeping) {
  state = create_solver_state(challenge);
  if (!simplify(state)) return false;
  build_occurrence_lists(state);
  assign_initial_values(state);
  if (state.num_clauses > 0) bookkeeping = create_bookkeeping(state);
  return true;
}

// The settings are not read: the solver has none.
zel_result solve_challenge(const zel_challenge& challenge, const zel_save_solution& save_solution,
                           const std::optional<HyperparameterMap>& /*hyperparameters*/) {
  check_variable_count(challenge.num_variables);
  report_all_false(save_solution, challenge.num_variables);
  SolverState state;
  ClauseBookkeeping bookkeeping;
  if (!prepare_search(challenge, state, bookkeeping))
    return success; // a conflict: the first report stands
  // With no variables there are no clauses either: the empty assignment
  // satisfies the challenge and is reported like any other.
  if (bookkeeping.unsat_length > 0) search(state, bookkeeping);
  final_report(state, bookkeeping, save_solution);
  return success;
}

zel_result continue_with_wide_counts(CountsTooNarrow& handed_over,
                                     const zel_save_solution& save_solution) {
  SolverState& state = handed_over.state;
  WideClauseBookkeeping bookkeeping = create_wide_bookkeeping(state);
  if (bookkeeping.unsat_length > 0) search(state, bookkeeping);
  final_report(state, bookkeeping, save_solution);
  return success;
}

void help() {
  static constexpr char text[] = "No help information available.\n";
  constexpr std::size_t length = sizeof text - 1;
  if (std::fwrite(text, 1, length, stdout) != length || std::fflush(stdout) != 0) {
    std::fputs("module: writing the help text to standard output failed\n", stderr);
    std::abort();
  }
}

} // namespace zel_algorithms::satisfiability::vantrel
