// The runner's own check of an unsatisfiability claim: unit propagation over
// the challenge's original clauses, independent of the module.
#pragma once

#include "challenges/satisfiability/challenge.h"

namespace zel_host {

// True when unit propagation alone, from no assignment, falsifies a clause
// (an empty clause counts): then no assignment satisfies the challenge. False
// says nothing. A literal of a variable beyond num_variables is treated as a
// variable of its own, which can only make a refutation harder.
bool unit_propagation_refutes(const zel_challenges::satisfiability::Challenge& challenge);

} // namespace zel_host
