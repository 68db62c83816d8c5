// Throughput of the instance generator, in clauses per second, beside the
// cost of the draws alone: the generator's floor.
#include <benchmark/benchmark.h>

#include "challenges/satisfiability/challenge.h"
#include "random_streams/xoshiro.h"

using namespace zel_challenges::satisfiability;
using namespace zel_challenges::random_streams;

namespace {

Track track_of(const benchmark::State& state) {
  return {static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1))};
}

void generate(benchmark::State& state) {
  const Track track = track_of(state);
  Seed seed{};
  std::int64_t clauses = 0;
  for (auto _ : state) {
    Challenge challenge = Challenge::generate_instance(seed, track);
    clauses += static_cast<std::int64_t>(challenge.clauses.size());
    benchmark::DoNotOptimize(challenge.clauses.views());
    ++seed[0];
    // Releasing the instance is the caller's cost, not the generator's.
    state.PauseTiming();
    challenge = Challenge{};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(clauses);
}

// The 3m variable draws and 3m sign draws of an instance into one buffer that
// is already in memory: what generating would cost without the clause list.
void clause_draws(benchmark::State& state) {
  const Track track = track_of(state);
  const auto num_clauses = track.num_variables * track.clauses_to_variables_permille / 1000;
  const UniformIntRange range =
      uniform_int_range(1, static_cast<std::int32_t>(track.num_variables) + 1);
  std::vector<std::int32_t> literals(3 * num_clauses);
  XoshiroStream stream = seed_stream_from_value(0);
  for (auto _ : state) {
    for (std::int32_t& literal : literals)
      literal = uniform_int_draw(stream, range);
    for (std::int32_t& literal : literals)
      literal *= sign_draw(stream);
    benchmark::DoNotOptimize(literals.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * num_clauses));
}

} // namespace

BENCHMARK(generate)->Args({1000000, 4267})->Args({1000, 4267})->Unit(benchmark::kMillisecond);
BENCHMARK(clause_draws)->Args({1000000, 4267})->Unit(benchmark::kMillisecond);
