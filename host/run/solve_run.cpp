#include "host/run/solve_run.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "common/failure.h"
#include "host/run/host_allocator.h"
#include "host/run/workers.h"

namespace zel_host {
namespace {

namespace fs = std::filesystem;
using zel_common::raise_failure;

constexpr const char* module_file = "libvantrel.so";

fs::path runner_directory() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) raise_failure("cannot find where zel-run is (/proc/self/exe); give --module");
  return fs::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
}

bool literal_holds(std::int32_t literal, const std::vector<std::uint8_t>& assignment) {
  const std::uint64_t variable = literal < 0 ? -static_cast<std::int64_t>(literal) - 1
                                             : static_cast<std::int64_t>(literal) - 1;
  if (literal == 0 || variable >= assignment.size()) return false;
  return (assignment[variable] == 1) == (literal > 0);
}

Json memory_json(std::int64_t current, std::int64_t peak, std::int64_t total) {
  Json memory = Json::object();
  memory["current"] = current;
  memory["peak"] = peak;
  memory["total"] = total;
  return memory;
}

// What the refusal observer reports from: the module of the running call
// and the counters before it.
struct RefusalWatch {
  const Module* module = nullptr;
  Counters before;
};
RefusalWatch refusal_watch;

constexpr std::string_view refusal_start = "{\"refused\":";

// Runs inside the allocation-failure handler, so it allocates nothing.
void write_refusal(std::size_t size, std::size_t alignment) {
  if (refusal_watch.module == nullptr) return;
  const Module& module = *refusal_watch.module;
  const Counters b = as_in_fresh_process(module, refusal_watch.before, refusal_watch.before);
  const Counters a = as_in_fresh_process(module, refusal_watch.before, read_counters(module));
  char line[1024];
  const int length = std::snprintf(
      line, sizeof line,
      "%s{\"size\":%zu,\"alignment\":%zu},\"fuel_used\":%lld,\"fuel_remaining\":%lld,"
      "\"runtime_signature\":%llu,\"memory\":{\"current\":%lld,\"peak\":%lld,\"total\":%lld},"
      "\"memory_counters\":{\"current\":%lld,\"peak\":%lld,\"total\":%lld}}\n",
      refusal_start.data(), size, alignment,
      static_cast<long long>(b.fuel_remaining - a.fuel_remaining),
      static_cast<long long>(a.fuel_remaining),
      static_cast<unsigned long long>(a.runtime_signature),
      static_cast<long long>(a.current - b.current), static_cast<long long>(a.peak - b.peak),
      static_cast<long long>(a.total - b.total), static_cast<long long>(a.current),
      static_cast<long long>(a.peak), static_cast<long long>(a.total));
  std::fflush(stdout);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof line) [[maybe_unused]]
    const ssize_t written = write(STDOUT_FILENO, line, static_cast<std::size_t>(length));
}

} // namespace

std::optional<Json> refusal_report(const std::string& out) {
  // The line is the last the process wrote.
  if (out.empty() || out.back() != '\n') return std::nullopt;
  const std::size_t newline = out.rfind('\n', out.size() - 2);
  const std::string last = out.substr(newline == std::string::npos ? 0 : newline + 1);
  if (!last.starts_with(refusal_start)) return std::nullopt;
  Json json = Json::parse(last, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  return json;
}

std::string default_module_path() {
  const fs::path directory = runner_directory();
  const fs::path candidates[] = {directory / ".." / "zel-binary" / module_file,
                                 directory / ".." / ZEL_INSTALL_LIBDIR / module_file};
  for (const fs::path& candidate : candidates)
    if (fs::exists(candidate)) return candidate.lexically_normal().string();
  raise_failure("cannot find " + std::string(module_file) + " in " +
                candidates[0].lexically_normal().string() + " or " +
                candidates[1].lexically_normal().string() + "; give --module PATH");
}

std::optional<std::uint64_t> printed_signature(const std::string& out) {
  constexpr std::string_view signature_line = "\nRuntime signature: ";
  const std::size_t start = out.rfind(signature_line);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t digits = start + signature_line.size();
  const std::size_t end = out.find('\n', digits);
  if (end == std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(out.data() + digits, out.data() + end, value);
  if (digits == end || error != std::errc() || stop != out.data() + end) return std::nullopt;
  return value;
}

Counters as_in_fresh_process(const Module& module, const Counters& before, const Counters& now) {
  const Counters& load = module.at_load;
  Counters fresh;
  fresh.fuel_remaining = now.fuel_remaining;
  fresh.runtime_signature =
      now.runtime_signature ^ before.runtime_signature ^ load.runtime_signature;
  fresh.current = load.current + (now.current - before.current);
  fresh.total = load.total + (now.total - before.total);
  fresh.peak = std::max(load.peak, load.current + (now.peak - before.current));
  return fresh;
}

std::optional<std::uint64_t> exhaustion_signature(const std::string& out, const std::string& note) {
  const std::optional<std::uint64_t> printed = printed_signature(out);
  std::uint64_t earlier = 0;
  if (!printed) return std::nullopt;
  if (!note.empty()) {
    const auto [end, error] = std::from_chars(note.data(), note.data() + note.size(), earlier);
    if (error != std::errc() || end != note.data() + note.size()) return std::nullopt;
  }
  return *printed ^ earlier;
}

bool ready_for_another_run() {
  return memory_held() == 0;
}

SolveRun run_solve(const Module& module, const Challenge& challenge, std::int64_t fuel,
                   const std::optional<std::string>& hyperparameters) {
  ReportLog log;
  const ChallengeView view = view_of(challenge);
  const zel_save_solution save = recorder(log);
  const zel_text text = hyperparameters ? host_text(*hyperparameters) : zel_text{nullptr, 0};

  SolveRun run;
  *module.fuel_remaining = fuel;
  // The peak only rises, so an earlier run's could hide this one's: from
  // the usage as it stands, it rises with this run alone.
  *module.max_memory_usage = *module.curr_memory_usage;
  const Counters before = read_counters(module);
  note_for_caller(std::to_string(before.runtime_signature ^ module.at_load.runtime_signature));
  run.before = as_in_fresh_process(module, before, before);
  refusal_watch = {&module, before};
  observe_refusal(write_refusal);
  const auto start = std::chrono::steady_clock::now();
  const zel_result result = module.entry_point(&view.challenge, &save, text);
  observe_refusal(nullptr);
  refusal_watch = {};
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read before the error is released: its release runs module code too.
  run.after = as_in_fresh_process(module, before, read_counters(module));
  if (result != 0) {
    run.error = error_message(result);
    release_error(result);
  }
  run.reports = std::move(log.reports);
  run.violation = run.reports.empty() ? std::optional<std::string>("the module reported nothing")
                                      : violation_of(challenge, run.reports.back());
  return run;
}

std::optional<std::string> violation_of(const Challenge& challenge,
                                        const std::vector<std::uint8_t>& assignment) {
  if (assignment.size() != challenge.num_variables)
    return "the assignment has " + std::to_string(assignment.size()) + " values for " +
           std::to_string(challenge.num_variables) + " variables";
  for (std::size_t variable = 0; variable < assignment.size(); ++variable)
    if (assignment[variable] > 1)
      return "variable " + std::to_string(variable + 1) + " has the value " +
             std::to_string(assignment[variable]);
  for (std::size_t i = 0; i < challenge.clauses.size(); ++i) {
    bool satisfied = false;
    for (std::int32_t literal : challenge.clauses[i])
      satisfied = satisfied || literal_holds(literal, assignment);
    if (!satisfied) return "clause " + std::to_string(i + 1) + " is not satisfied";
  }
  return std::nullopt;
}

void add_figures(Json& json, const SolveRun& run) {
  json["fuel_used"] = run.fuel_used();
  json["fuel_remaining"] = run.after.fuel_remaining;
  json["runtime_signature"] = run.after.runtime_signature;
  json["memory"] =
      memory_json(run.after.current - run.before.current, run.after.peak - run.before.peak,
                  run.after.total - run.before.total);
  json["memory_counters"] = memory_json(run.after.current, run.after.peak, run.after.total);
  json["seconds"] = run.seconds;
}

void add_stderr(Json& json, const std::string& err) {
  if (!err.empty()) json["stderr"] = err.substr(0, stderr_limit);
}

std::string bit_text(const std::vector<std::uint8_t>& assignment) {
  std::string bits(assignment.size(), '0');
  for (std::size_t i = 0; i < assignment.size(); ++i)
    if (assignment[i] != 0) bits[i] = '1';
  return bits;
}

} // namespace zel_host
