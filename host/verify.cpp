// zel-run verify: makes the recorded runs of a batch again with the same
// module, seed, track, budget and hyperparameters, and checks that every
// figure that does not depend on the machine's speed came out the same.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <random>

#include "challenges/failure.h"
#include "host/batch_run.h"
#include "host/progress.h"
#include "host/run_options.h"
#include "host/solve_run.h"
#include "host/subcommands.h"

namespace zel_host {
namespace {

using zel_challenges::raise_failure;

constexpr std::string_view verify_details =
    "Compared: seed, outcome, message, signal, exit_status, verified, reports,\n"
    "solution, violation, fuel_used, fuel_remaining, runtime_signature, memory and\n"
    "memory_counters. Runs that timed out are skipped: their end depends on the\n"
    "machine. Each mismatch is one line naming the nonce and the field; the exit\n"
    "status is then 1.\n";

// The mismatches of one run are printed in this order. verify_details lists the same names for the
// user, so a change here needs one there.
constexpr const char* compared_fields[] = {
    "seed",           "outcome",           "message",  "signal",         "exit_status",
    "verified",       "reports",           "solution", "violation",      "fuel_used",
    "fuel_remaining", "runtime_signature", "memory",   "memory_counters"};

struct VerifyRequest {
  std::string path;
  std::vector<RunLine> runs; // the ones to make again
  std::size_t skipped = 0;   // timed out
  WorkerOptions workers;
  Module module;
};

// dump() gives JSON text, so a recorded null reads null and stays distinct from a missing field.
std::string shown(const Json& line, const char* field) {
  return line.contains(field) ? line[field].dump() : "(absent)";
}

// One line per field that differs.
std::vector<std::string> mismatches(std::uint64_t nonce, const Json& recorded, const Json& now) {
  std::vector<std::string> found;
  for (const char* field : compared_fields) {
    const bool in_recorded = recorded.contains(field), in_now = now.contains(field);
    // A field missing on both sides counts as equal, one missing on a single side as a mismatch;
    // the values are compared only when both lines hold it.
    if (in_recorded == in_now && (!in_recorded || recorded[field] == now[field])) continue;
    found.push_back("nonce " + std::to_string(nonce) + ": " + field + " differs: recorded " +
                    shown(recorded, field) + ", re-run " + shown(now, field));
  }
  return found;
}

int verify(const VerifyRequest& request) {
  Progress progress;
  progress.total = request.runs.size();
  std::size_t differing = 0;
  // Runs in the forked child: what it computes reaches finished only through the worker's output
  // and exit status.
  const auto task = [&](std::size_t i) {
    return solve_in_worker(request.module, request.runs[i].settings, request.runs[i].nonce);
  };
  // Runs in this process as each worker is reaped, so with several jobs the mismatch lines need
  // not follow the order of the file.
  const auto finished = [&](std::size_t i, const WorkerEnd& end) {
    const RunLine& run = request.runs[i];
    const Json now = line_of(run.settings, run.nonce, end, std::nullopt);
    const std::vector<std::string> found = mismatches(run.nonce, run.json, now);
    progress.clear();
    for (const std::string& line : found)
      std::cout << line << '\n';
    std::cout.flush();
    // Counts runs, not fields: a run with three differing fields prints three lines but adds 1.
    differing += found.empty() ? 0 : 1;
    progress.add(now.value("outcome", ""));
    progress.draw();
  };
  const int interrupted =
      run_workers(request.runs.size(), request.workers, task, finished, [&] { progress.draw(); });
  progress.clear();
  if (interrupted != 0) {
    report_error("verify", "interrupted");
    // The shell's convention for an end by signal: SIGINT (2) gives 130, SIGTERM (15) gives 143.
    // No totals are printed, since some runs may not have been compared.
    return 128 + interrupted;
  }
  std::cout << request.path << ": " << request.runs.size() << " runs made again, " << differing
            << " differ";
  // Counted over the whole file, before any sampling.
  if (request.skipped > 0) std::cout << ", " << request.skipped << " timed out (skipped)";
  std::cout << '\n';
  return differing == 0 ? exit_success : exit_failure;
}

// The texts of the options, converted once the command line is read.
struct VerifyOptions {
  std::string path;
  std::optional<std::string> sample;
  ModuleOptions module;
};

Prepare define_verify(CLI::App& app) {
  // CLI11 keeps references to these fields and writes them after this function has returned, so
  // the lambda below shares ownership to keep them alive.
  auto options = std::make_shared<VerifyOptions>();
  app.add_option("FILE.jsonl", options->path, "the lines of a batch")->type_name("")->required();
  app.add_option("--sample", options->sample,
                 "re-run K of the lines, chosen at random (default: all)")
      ->type_name("K");
  add_module_options(app, options->module, true);
  // The lines are read, the sample converted and the module obtained here, before the returned
  // Work starts a worker.
  return [options]() -> Work {
    auto request = std::make_shared<VerifyRequest>();
    request->path = options->path;
    for (RunLine& run : read_run_lines(request->path, true)) {
      if (run.outcome == "timed_out")
        ++request->skipped;
      else
        request->runs.push_back(std::move(run));
    }
    if (options->sample) {
      const std::uint64_t sample =
          convert_argument("sample", *options->sample,
                           [](const std::string& text) { return number_from_text(text); });
      std::vector<RunLine> chosen;
      std::mt19937_64 random(std::random_device{}());
      // Timed-out lines are already gone, so K counts comparable runs only. A K above their number
      // takes them all: 50 of 20 gives 20. The chosen runs keep their file order.
      std::sample(request->runs.begin(), request->runs.end(), std::back_inserter(chosen),
                  std::min<std::uint64_t>(sample, request->runs.size()), random);
      request->runs = std::move(chosen);
    }
    request->workers.jobs = jobs_of(options->module, "verify");
    request->module = module_of(options->module).module;
    return [request] { return verify(*request); };
  };
}

} // namespace

// constinit rules out run-time initialisation, so the command is complete before dynamic
// initialisers elsewhere could read it.
constinit const Subcommand verify_command{
    "verify", "Makes the runs of a batch's lines again and checks that they come out the same.",
    define_verify, verify_details};

} // namespace zel_host
