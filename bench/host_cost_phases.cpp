// The host-side phases of a solve at one size, ratio 4.0, timed in one
// process with the runner's allocator: making the challenge (the generator)
// and the module's set-up (the solver library's prepare_search, the same code
// as the module's, unmetered). Prints one JSON object.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "challenges/satisfiability/challenge.h"
#include "host/run/module_loader.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"

using namespace zel_challenges::satisfiability;
namespace vantrel = zel_algorithms::satisfiability::vantrel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_cost_phases NUM_VARIABLES\n");
    return 2;
  }
  const std::uint64_t n = std::strtoull(argv[1], nullptr, 10);
  const Clock::time_point start = Clock::now();
  const Challenge challenge = Challenge::generate_instance(Seed{}, {n, 4000});
  const double generate_seconds = seconds_since(start);
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  const Clock::time_point setup_start = Clock::now();
  {
    vantrel::SolverState state;
    vantrel::ClauseBookkeeping bookkeeping;
    if (!vantrel::prepare_search(view.challenge, state, bookkeeping)) return 1;
  }
  const double setup_seconds = seconds_since(setup_start);
  std::printf("{\"num_clauses\":%zu,\"generate_seconds\":%.6f,\"setup_seconds\":%.6f}\n",
              challenge.clauses.size(), generate_seconds, setup_seconds);
  return 0;
}
