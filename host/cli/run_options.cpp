#include "host/cli/run_options.h"

#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <limits>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "host/cli/arguments.h"
#include "host/input/json_text.h"
#include "host/run/host_allocator.h"
#include "host/run/solve_run.h"
#include "host/run/workers.h"

namespace zel_host {
namespace {

using zel_common::raise_failure;

// Descriptors the runner keeps for itself (standard streams, the output
// file, the module, the lock, and the worker's ends of the pipes and socket
// of a worker being started) and those each running worker takes: the read
// ends of its two pipes and its end of its socket.
constexpr rlim_t reserved_descriptors = 36;
constexpr rlim_t descriptors_per_worker = 3;

} // namespace

std::int64_t fuel_from_text(const std::string& text) {
  return static_cast<std::int64_t>(
      number_from_text(text, std::numeric_limits<std::int64_t>::max()));
}

unsigned jobs_from_text(const std::string& text) {
  constexpr std::uint64_t max_jobs = 4096;
  std::uint64_t jobs = 0;
  try {
    jobs = number_from_text(text, max_jobs);
  } catch (const zel_common::Failure&) {
  }
  if (jobs == 0)
    raise_failure("expected a decimal number from 1 to " + std::to_string(max_jobs) + ", found '" +
                  text + "'");
  return static_cast<unsigned>(jobs);
}

unsigned jobs_within_descriptor_limit(unsigned jobs, std::string_view command) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return jobs;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY) return jobs;
  const rlim_t allowed = limit.rlim_cur > reserved_descriptors + descriptors_per_worker
                             ? (limit.rlim_cur - reserved_descriptors) / descriptors_per_worker
                             : 1;
  if (jobs <= allowed) return jobs;
  report_error(command, "--jobs " + std::to_string(jobs) +
                            " needs more open files than the limit of " +
                            std::to_string(limit.rlim_cur) + " allows; running " +
                            std::to_string(allowed) + " jobs");
  return static_cast<unsigned>(allowed);
}

double seconds_from_text(const std::string& text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  const bool number = !text.empty() && end == text.data() + text.size() &&
                      (error == std::errc() || error == std::errc::result_out_of_range);
  if (!number || std::isnan(seconds) || !(seconds > 0) || std::isinf(seconds))
    raise_failure("expected a positive, finite number of seconds, found '" + text + "'");
  return std::min(seconds, max_seconds);
}

std::uint64_t bytes_from_text(const std::string& text) {
  constexpr std::string_view suffixes = "KMGT";
  const std::size_t suffix = text.empty() ? std::string_view::npos : suffixes.find(text.back());
  const int shift = suffix == std::string_view::npos ? 0 : 10 * (static_cast<int>(suffix) + 1);
  const std::string digits = shift == 0 ? text : text.substr(0, text.size() - 1);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max() >> shift;
  std::uint64_t count = 0;
  try {
    count = number_from_text(digits, max);
  } catch (const zel_common::Failure&) {
    raise_failure("expected a number of bytes from 1 to " + std::to_string(max) +
                  (shift == 0 ? "" : std::string(1, text.back())) + ", found '" + text + "'");
  }
  if (count == 0) raise_failure("expected at least 1 byte, found '" + text + "'");
  return count << shift;
}

std::string hyperparameters_from_text(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence(std::string_view(text).substr(at));
    if (length == 0)
      raise_failure("not UTF-8: byte " + std::to_string(at + 1) + " begins no character");
    at += length;
  }
  return text;
}

void check_instance_fits(const zel_challenges::satisfiability::Track& track,
                         std::uint64_t memory_limit) {
  using zel_challenges::satisfiability::Challenge;
  const std::uint64_t bytes = Challenge::generated_bytes(track);
  if (bytes <= memory_limit) return;
  const bool saturated = bytes == std::numeric_limits<std::uint64_t>::max();
  raise_failure("instance too large: " + to_text(track) + " needs " + (saturated ? "over " : "") +
                std::to_string(bytes) + " bytes, more than the memory limit " +
                std::to_string(memory_limit));
}

void add_hyperparameters_option(CLI::App& app, std::optional<std::string>& text) {
  app.add_option("--hyperparameters", text,
                 "the hyperparameter text handed to the module: a JSON object, of which the "
                 "module reads no key (any object is accepted; a text that is not a JSON object "
                 "makes the call fail with an error)")
      ->type_name("JSON");
}

void add_memory_limit_option(CLI::App& app, std::optional<std::string>& text) {
  app.add_option("--memory-limit", text,
                 "refuse the module's memory beyond this many bytes, K, M, G or T (default: three "
                 "quarters of physical memory)")
      ->type_name("BYTES");
}

std::uint64_t memory_limit_of(const std::optional<std::string>& text) {
  return text ? convert_argument("memory-limit", *text, bytes_from_text) : default_memory_limit();
}

void add_module_options(CLI::App& app, ModuleOptions& options, bool with_jobs) {
  app.add_option("--module", options.module,
                 "the module to load (default: libvantrel.so beside zel-run)")
      ->type_name("PATH");
  if (with_jobs) {
    app.add_option("--jobs", options.jobs, "runs at once (default: the number of processors)")
        ->type_name("J");
    app.add_flag("--fresh-worker", options.fresh_worker,
                 "start a worker process for every run (default: a worker serves runs one "
                 "after another, each recorded as a process of its own would record it)");
  }
}

std::function<bool()> worker_reuse(const ModuleOptions& options) {
  if (options.fresh_worker) return nullptr;
  return ready_for_another_run;
}

unsigned jobs_of(const ModuleOptions& options, std::string_view command) {
  const unsigned jobs =
      options.jobs ? convert_argument("jobs", *options.jobs, jobs_from_text) : processor_count();
  return jobs_within_descriptor_limit(jobs, command);
}

WorkerOptions worker_options(const ModuleOptions& options, std::string_view command) {
  WorkerOptions workers;
  workers.jobs = jobs_of(options, command);
  workers.reuse = worker_reuse(options);
  workers.note = [name = std::string(command)](const std::string& text) {
    report_error(name, text);
  };
  return workers;
}

LoadedModule module_of(const ModuleOptions& options) {
  LoadedModule loaded;
  loaded.path = options.module ? *options.module : default_module_path();
  loaded.module = load_module(loaded.path);
  return loaded;
}

} // namespace zel_host
