// The solver on generated challenges at ratio 4.0: seconds per whole solve,
// and search steps per second. Steps are counted by a separate, counting
// instantiation of the search on the same state; the module's search has no
// counter.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "challenges/satisfiability/challenge.h"
#include "host/run/module_loader.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"
#include "zel-algorithms/src/satisfiability/vantrel/mod.h"

using namespace zel_challenges::satisfiability;
namespace vantrel = zel_algorithms::satisfiability::vantrel;

namespace {

Challenge ratio_four(const benchmark::State& state) {
  return Challenge::generate_instance(Seed{}, {static_cast<std::uint64_t>(state.range(0)), 4000});
}

zel_result ignore_report(void*, const zel_solution*) {
  return 0;
}

struct Prepared {
  vantrel::SolverState state;
  vantrel::ClauseBookkeeping bookkeeping;
};

// The working state as the search finds it (no conflict at ratio 4.0).
Prepared prepared(const zel_challenge& challenge) {
  Prepared p;
  if (!vantrel::prepare_search(challenge, p.state, p.bookkeeping)) std::abort();
  return p;
}

// The whole solve as the module runs it, reports included.
void solve(benchmark::State& state) {
  const Challenge challenge = ratio_four(state);
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  const zel_save_solution save{ignore_report, nullptr};
  for (auto _ : state)
    benchmark::DoNotOptimize(vantrel::solve_challenge(view.challenge, save, std::nullopt));
  Prepared p = prepared(view.challenge);
  const auto steps = static_cast<double>(vantrel::search_counting_steps(p.state, p.bookkeeping));
  state.counters["steps"] = steps;
  state.counters["steps_per_second"] =
      benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
}

// The search alone, counting its steps.
void search(benchmark::State& state) {
  const Challenge challenge = ratio_four(state);
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  double steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Prepared p = prepared(view.challenge);
    state.ResumeTiming();
    steps += static_cast<double>(vantrel::search_counting_steps(p.state, p.bookkeeping));
    state.PauseTiming();
    p = Prepared{};
    state.ResumeTiming();
  }
  state.counters["steps_per_second"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(solve)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(search)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
