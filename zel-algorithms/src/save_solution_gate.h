// The one place where the module calls the host's save_solution.
#pragma once

#include "zel/module.h"

namespace zel_algorithms {

// Calls the host's callback through a frame without unwind information, so
// that an exception of the host's own can never unwind into the module: the
// host's runtime finds no handler past this frame and ends the process with
// its report that the exception cannot be caught. The module's own unwinder
// and the host's are different copies, and a host exception reaching the
// module's handlers would corrupt the unwind instead.
zel_result call_save_solution(const zel_save_solution& save_solution, const zel_solution& solution);

} // namespace zel_algorithms
