// The DIMACS reader's speed in bytes per second on one core: a generated
// instance of n = 10^6 at ratio 4.267 (about 100 MB of DIMACS), read from a
// file (in the page cache) through the streaming reader, and from a text in
// memory. The file is written beside the benchmark once.
//
// And its cost per file on what a batch over the SATLIB folders reads: the
// 1000 satisfiable instances of 20 to 250 variables (tests/data/satlib/uf*),
// opened and read one by one, and the same texts read as streams of unknown
// size (what a compressed file or standard input is to the reader).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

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

const std::vector<std::string>& satlib_files() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> found;
    for (const auto& folder : std::filesystem::directory_iterator(ZEL_SATLIB_DIR))
      if (folder.path().filename().string().starts_with("uf"))
        for (const auto& file : std::filesystem::directory_iterator(folder.path()))
          found.push_back(file.path().string());
    std::sort(found.begin(), found.end());
    return found;
  }();
  return paths;
}

void read_small_files(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& path : satlib_files())
      benchmark::DoNotOptimize(zel_host::read_dimacs_file(path).clauses.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * satlib_files().size()));
  state.SetLabel(std::to_string(satlib_files().size()) + " files");
}

void read_small_streams(benchmark::State& state) {
  std::vector<std::string> texts;
  for (const std::string& path : satlib_files())
    texts.push_back((std::ostringstream() << std::ifstream(path, std::ios::binary).rdbuf()).str());
  for (auto _ : state)
    for (const std::string& text : texts) {
      std::size_t position = 0;
      const zel_host::InputFile stream{"stream",
                                       [&](char* buffer, std::size_t capacity) {
                                         const std::size_t count =
                                             std::min(capacity, text.size() - position);
                                         std::memcpy(buffer, text.data() + position, count);
                                         position += count;
                                         return count;
                                       },
                                       std::nullopt};
      benchmark::DoNotOptimize(zel_host::read_dimacs(stream).clauses.size());
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}

} // namespace

BENCHMARK(read_small_files)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(read_small_streams)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(read_file)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(read_text)->Unit(benchmark::kMillisecond)->MinTime(2);
