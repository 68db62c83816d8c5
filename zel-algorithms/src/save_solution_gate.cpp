// Compiled without exceptions and unwind tables (see CMakeLists.txt), and
// never as a tail call, so that this frame stays on the stack without unwind
// information while the host's code runs.
#include "zel-algorithms/src/save_solution_gate.h"

namespace zel_algorithms {

[[clang::disable_tail_calls]] zel_result call_save_solution(const zel_save_solution& save_solution,
                                                            const zel_solution& solution) {
  return save_solution.save(save_solution.context, &solution);
}

} // namespace zel_algorithms
