// The DIMACS reader's speed in bytes per second on one core: a generated
// instance of n = 10^6 at ratio 4.267 (about 100 MB of DIMACS), read from a
// file (in the page cache) through the streaming reader, and from a text in
// memory. The file is written beside the benchmark once.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "challenges/satisfiability/challenge.h"
#include "host/input/dimacs.h"

using namespace zel_challenges::satisfiability;

namespace {

const std::string& dimacs_text() {
  static const std::string text = [] {
    std::ostringstream out;
    zel_host::write_dimacs(out, Challenge::generate_instance(Seed{}, {1000000, 4267}));
    return out.str();
  }();
  return text;
}

const std::string& dimacs_file() {
  static const std::string path = [] {
    const std::string name = "dimacs_read_bench.cnf";
    std::ofstream(name, std::ios::binary) << dimacs_text();
    return std::filesystem::absolute(name).string();
  }();
  return path;
}

void read_file(benchmark::State& state) {
  const std::string& path = dimacs_file();
  for (auto _ : state)
    benchmark::DoNotOptimize(zel_host::read_dimacs_file(path).clauses.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dimacs_text().size()));
}

void read_text(benchmark::State& state) {
  const std::string& text = dimacs_text();
  for (auto _ : state)
    benchmark::DoNotOptimize(zel_host::read_dimacs(text).clauses.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

} // namespace

BENCHMARK(read_file)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(read_text)->Unit(benchmark::kMillisecond)->MinTime(2);
