// The reference of a batch's throughput: the same runs as
// `zel-run batch --seed S --track T --nonces A..B --fuel F` makes, one after
// another in this one process, without workers or lines. Each nonce's
// challenge is generated and solved by run_solve (counters read, the last
// report checked), as a batch's worker does. Prints one JSON object: the
// runs, solves per second over the whole loop and over the module's calls
// alone, and the fuel per second of the calls.
//
//   solve_loop MODULE SEED TRACK A..B FUEL
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "challenges/satisfiability/text_forms.h"
#include "host/run/nonce_seed.h"
#include "host/run/solve_run.h"

using namespace zel_challenges::satisfiability;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: solve_loop MODULE SEED TRACK A..B FUEL\n");
    return 2;
  }
  const zel_host::Module module = zel_host::load_module(argv[1]);
  const Seed seed = seed_from_hex(argv[2]);
  const Track track = track_from_text(argv[3]);
  const std::string range = argv[4];
  const std::uint64_t first = std::strtoull(range.c_str(), nullptr, 10);
  const std::uint64_t end = std::strtoull(range.substr(range.find("..") + 2).c_str(), nullptr, 10);
  const std::int64_t fuel = std::strtoll(argv[5], nullptr, 10);
  double call_seconds = 0;
  std::int64_t fuel_used = 0;
  std::uint64_t solved = 0;
  const Clock::time_point start = Clock::now();
  for (std::uint64_t nonce = first; nonce < end; ++nonce) {
    const Challenge challenge =
        Challenge::generate_instance(zel_host::nonce_seed(seed, nonce), track);
    const zel_host::SolveRun run = zel_host::run_solve(module, challenge, fuel, std::nullopt);
    call_seconds += run.seconds;
    fuel_used += run.fuel_used();
    solved += run.solved() ? 1 : 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double runs = static_cast<double>(end - first);
  std::printf("{\"runs\":%.0f,\"solved\":%llu,\"solves_per_second\":%.2f,"
              "\"calls_per_second\":%.2f,\"fuel_per_second\":%.4g}\n",
              runs, static_cast<unsigned long long>(solved), runs / seconds, runs / call_seconds,
              static_cast<double>(fuel_used) / call_seconds);
  return 0;
}
