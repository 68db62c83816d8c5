// The rest of a solve whose clause is longer than the solver's 8-bit counts
// hold, inside a barrier of its own: it runs in a handler of entry_point's,
// which contains nothing raised there.
#include <exception>

#include "zel-algorithms/src/satisfiability/vantrel/mod.h"
#include "zel-binary/src/module_shell.h"

namespace zel_binary {

zel_result
continue_inside_barrier(zel_algorithms::satisfiability::vantrel::CountsTooNarrow& handed_over,
                        const zel_save_solution& save_solution) {
  try {
    return zel_algorithms::satisfiability::vantrel::continue_with_wide_counts(handed_over,
                                                                              save_solution);
  } catch (const zel_common::Failure& failure) {
    report_failure(failure);
  } catch (const std::exception& failure) {
    report_failure(failure);
  } catch (...) {
    abort_on_foreign_exception();
  }
  return barrier_error();
}

} // namespace zel_binary
