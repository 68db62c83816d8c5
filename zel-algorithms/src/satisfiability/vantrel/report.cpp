// Reports: the only way the solver talks to the host.
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"
#include "zel-algorithms/src/save_solution_gate.h"

namespace zel_algorithms::satisfiability::vantrel {
namespace {

// The answer is the address of a zel_error carried as an integer, so this must be called with a
// nonzero answer only; the error is freed through its own release pointer.
void release_host_error(zel_result answer) {
  auto* error = reinterpret_cast<zel_error*>(answer);
  error->release(error);
}

// Overwrites whatever the initial draw or the search left in a forced variable. If both flags were
// set for one variable, false would stand, since that test runs last.
void write_forced_values(SolverState& state) {
  for (std::uint64_t v = 0; v < state.num_variables; ++v) {
    if (state.forced_true[v]) state.assignment[v] = 1;
    if (state.forced_false[v]) state.assignment[v] = 0;
  }
}

} // namespace

void report_solution(const zel_save_solution& save_solution, const std::uint8_t* variables,
                     std::uint64_t num_variables) {
  // Borrows the caller's array, which must stay alive until the call returns.
  const zel_solution solution{variables, num_variables};
  const zel_result answer = call_save_solution(save_solution, solution);
  if (answer != 0) release_host_error(answer); // the host's error changes nothing
}

void report_all_false(const zel_save_solution& save_solution, std::uint64_t num_variables) {
  const TruthValues all_false(num_variables);
  report_solution(save_solution, all_false.data(), num_variables);
}

namespace {

// The reported Solution is assignment itself: nothing is copied, and its
// release releases assignment.
template <class Bookkeeping>
[[gnu::always_inline]] inline void report_and_release(SolverState& state, Bookkeeping& bookkeeping,
                                                      const zel_save_solution& save_solution) {
  // Must come before the report, which passes assignment's own storage to the host.
  write_forced_values(state);
  report_solution(save_solution, state.assignment.data(), state.num_variables);
  release(state.assignment);
  // When no clause was left after simplification, the 8-bit bookkeeping is still
  // default-constructed here, so its three arrays are empty.
  release(bookkeeping.unsat_positions);
  release(bookkeeping.unsat_clauses);
  release(bookkeeping.true_literal_counts);
  release(state.neg_occurrences);
  release(state.pos_occurrences);
  release(state.work_clauses);
  release(state.current_clauses);
  release(state.forced_false);
  release(state.forced_true);
}

} // namespace

void final_report(SolverState& state, ClauseBookkeeping& bookkeeping,
                  const zel_save_solution& save_solution) {
  report_and_release(state, bookkeeping, save_solution);
}

// Reached through continue_with_wide_counts; only the element type of true_literal_counts differs.
void final_report(SolverState& state, WideClauseBookkeeping& bookkeeping,
                  const zel_save_solution& save_solution) {
  report_and_release(state, bookkeeping, save_solution);
}

} // namespace zel_algorithms::satisfiability::vantrel
