// A solve whose save_solution throws an exception of the host's own. The
// solver must end the process; returning is a fault, which this program
// reports in its output.
#include <cstdio>
#include <stdexcept>

#include "tests/solver/solver_fixture.h"
#include "zel-algorithms/src/satisfiability/vantrel/mod.h"

namespace {

zel_result throwing_save(void*, const zel_solution*) {
  throw std::runtime_error("the host's own exception");
}

} // namespace

int main() {
  const solver_test::Challenge challenge = solver_test::challenge_of(2, {{1, 2}});
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  zel_algorithms::satisfiability::vantrel::solve_challenge(view.challenge, {throwing_save, nullptr},
                                                           std::nullopt);
  std::puts("solve_challenge returned");
  return 0;
}
