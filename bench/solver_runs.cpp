// One run of a solver comparison, in its own process so that the caller can
// kill it at its time limit. Prints one JSON line on standard output.
//
//   solver_runs solve MODULE FILE.cnf   the module (loaded with dlopen) on
//                                       the instance, with an unlimited budget
//   solver_runs steps FILE.cnf          the same search through the solver
//                                       library, counting its steps
//   solver_runs check FILE.cnf MODEL    whether another solver's model
//                                       ("v" lines, or minisat's result file)
//                                       satisfies the instance
//
// The instance's seed, which seeds the search, is read from the "c seed HEX"
// comment that zel-run generate writes.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "host/input/dimacs.h"
#include "host/run/module_loader.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"

namespace {

using zel_challenges::satisfiability::Challenge;
using Clock = std::chrono::steady_clock;
namespace vantrel = zel_algorithms::satisfiability::vantrel;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) zel_common::raise_failure("cannot read " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The seed of "c seed HEX", or all zero when the file names none.
zel_challenges::satisfiability::Seed seed_of(const std::string& text) {
  const std::string tag = "c seed ";
  const std::size_t at = text.find(tag);
  if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return {};
  return zel_challenges::satisfiability::seed_from_hex(text.substr(at + tag.size(), 64));
}

struct Instance {
  Challenge challenge;
  double read_seconds = 0;
};

Instance read_instance(const std::string& path) {
  const Clock::time_point start = Clock::now();
  const std::string text = read_file(path);
  Instance instance{zel_host::read_dimacs(text, seed_of(text)), 0};
  instance.read_seconds = seconds_since(start);
  return instance;
}

bool satisfies(const Challenge& challenge, const std::vector<std::uint8_t>& values) {
  if (values.size() != challenge.num_variables) return false;
  for (const auto& clause : challenge.clauses) {
    bool satisfied = false;
    for (std::int32_t literal : clause)
      satisfied = satisfied || (literal > 0) == (values[vantrel::variable_of(literal)] == 1);
    if (!satisfied) return false;
  }
  return true;
}

int solve(const std::string& module_path, const std::string& path) {
  const Instance instance = read_instance(path);
  const zel_host::Module module = zel_host::load_module(module_path);
  const zel_host::ChallengeView view = zel_host::view_of(instance.challenge);
  zel_host::ReportLog log;
  const zel_save_solution save = zel_host::recorder(log);
  constexpr std::int64_t budget = std::numeric_limits<std::int64_t>::max();
  *module.fuel_remaining = budget;
  const Clock::time_point start = Clock::now();
  const zel_result result = module.entry_point(&view.challenge, &save, zel_text{nullptr, 0});
  const double solve_seconds = seconds_since(start);
  const char* outcome = result != 0 ? "error" : log.reports.size() == 2 ? "solved" : "conflict";
  const bool verified = log.reports.size() == 2 && satisfies(instance.challenge, log.reports[1]);
  std::printf("{\"outcome\":\"%s\",\"verified\":%s,\"read_seconds\":%.6f,\"solve_seconds\":%.6f,"
              "\"fuel_used\":%lld,\"max_memory\":%lld,\"total_memory\":%lld}\n",
              outcome, verified ? "true" : "false", instance.read_seconds, solve_seconds,
              static_cast<long long>(budget - *module.fuel_remaining),
              static_cast<long long>(*module.max_memory_usage),
              static_cast<long long>(*module.total_memory_usage));
  return 0;
}

int count_steps(const std::string& path) {
  const Instance instance = read_instance(path);
  const zel_host::ChallengeView view = zel_host::view_of(instance.challenge);
  vantrel::SolverState state;
  vantrel::ClauseBookkeeping bookkeeping;
  const Clock::time_point start = Clock::now();
  const bool searchable = vantrel::prepare_search(view.challenge, state, bookkeeping);
  const double setup_seconds = seconds_since(start);
  const Clock::time_point search_start = Clock::now();
  std::uint64_t steps = 0;
  if (searchable && bookkeeping.unsat_length > 0)
    steps = vantrel::search_counting_steps(state, bookkeeping);
  const double search_seconds = seconds_since(search_start);
  std::printf("{\"steps\":%llu,\"setup_seconds\":%.6f,\"search_seconds\":%.6f}\n",
              static_cast<unsigned long long>(steps), setup_seconds, search_seconds);
  return 0;
}

// A model as signed literals: "v 1 -2 ... 0" lines (CaDiCaL's output, or
// zel-run's between its "c" lines) or minisat's result file ("SAT", then the
// literals and 0).
std::vector<std::uint8_t> read_model(const std::string& path, std::uint64_t num_variables) {
  std::istringstream words(read_file(path));
  std::vector<std::uint8_t> values(num_variables);
  for (std::string word; words >> word;) {
    if (word == "c") {
      std::getline(words, word); // a comment line: its rest goes with it
      continue;
    }
    if (word == "v" || word == "s" || word == "SAT" || word == "SATISFIABLE") continue;
    std::int32_t literal = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), literal);
    if (error != std::errc{} || end != word.data() + word.size())
      zel_common::raise_failure("not a literal in the model: " + word);
    const std::uint64_t v = vantrel::variable_of(literal);
    if (v < num_variables) values[v] = literal > 0;
  }
  return values;
}

int check(const std::string& path, const std::string& model_path) {
  const Instance instance = read_instance(path);
  const bool verified =
      satisfies(instance.challenge, read_model(model_path, instance.challenge.num_variables));
  std::printf("{\"verified\":%s}\n", verified ? "true" : "false");
  return verified ? 0 : 1;
}

int usage() {
  std::fputs("usage: solver_runs solve MODULE FILE.cnf | steps FILE.cnf | check FILE.cnf MODEL\n",
             stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "solve") return solve(args[1], args[2]);
    if (args.size() == 2 && args[0] == "steps") return count_steps(args[1]);
    if (args.size() == 3 && args[0] == "check") return check(args[1], args[2]);
  } catch (const zel_common::Failure& failure) {
    std::fprintf(stderr, "solver_runs: %s\n", failure.message.c_str());
    return 1;
  }
  return usage();
}
