// zel-run verify: makes the recorded runs of a batch again with the same
// module, seed, track, budget, hyperparameters and memory limit, and checks
// that every figure that does not depend on the machine's speed came out the
// same.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <random>

#include "common/failure.h"
#include "host/batch/batch_run.h"
#include "host/cli/progress.h"
#include "host/cli/run_options.h"
#include "host/cli/subcommands.h"
#include "host/run/run_fields.h"
#include "host/run/solve_run.h"

namespace zel_host {
namespace {

using zel_common::raise_failure;

constexpr std::string_view verify_details =
    "Compared: every field of the line but seconds (and the module, which is named\n"
    "when it is another build: fuel and signatures depend on the build). Runs that\n"
    "timed out are not made again, since their end depends on the machine; their\n"
    "lines are checked for what such a run records (the seed of their nonce, no\n"
    "figures, no verified solution, seconds past the limit). A file is hashed again:\n"
    "its file_sha256 is compared too. Each mismatch is one line naming the nonce (or\n"
    "the file) and the field; the exit status is then 1.\n";

struct VerifyRequest {
  std::string path;
  std::vector<RunLine> runs;      // the ones to make again
  std::vector<RunLine> timed_out; // the ones only checked
  WorkerOptions workers;
  Module module;
  ModuleIdentity identity;
};

std::string shown(const Json& line, std::string_view field) {
  return line.contains(field) ? line[field].dump() : "(absent)";
}

// One line per field that differs, in either line; `other` names the
// second line ("re-run").
std::vector<std::string> mismatches(const Instance& instance, const Json& recorded, const Json& now,
                                    const std::string& other) {
  std::vector<std::string> fields;
  for (const Json* line : {&recorded, &now})
    for (const auto& [field, value] : line->items())
      if (compared_field(field) && std::find(fields.begin(), fields.end(), field) == fields.end())
        fields.push_back(field);
  std::vector<std::string> found;
  for (const std::string& field : fields) {
    if (recorded.contains(field) == now.contains(field) &&
        (!recorded.contains(field) || recorded[field] == now[field]))
      continue;
    found.push_back(name_of(instance) + ": " + field + " differs: recorded " +
                    shown(recorded, field) + ", " + other + " " + shown(now, field));
  }
  return found;
}

// A timed-out line holds what the batch writes for a run it killed: its
// header, the limit, no figures, no verified solution, and a time past the
// limit.
std::vector<std::string> timed_out_mismatches(const RunLine& run) {
  const Json recorded = with_answer(run.json, false);
  const std::optional<double>& limit = run.time_limit;
  const WorkerEnd end{WorkerEnd::Kind::timed_out, SIGKILL, "", "", run.seconds};
  std::vector<std::string> found =
      mismatches(run.instance, recorded, line_of(run.settings, run.instance, end, limit),
                 "a timed-out run records");
  if (!limit || !(*limit > 0) || run.seconds < *limit)
    found.push_back(name_of(run.instance) + ": seconds " + std::to_string(run.seconds) +
                    " are not past the timeout " + shown(recorded, run_field("timeout")));
  return found;
}

// Says plainly when the runs were made by another build than the one that
// makes them again.
void name_other_modules(const VerifyRequest& request) {
  std::vector<ModuleIdentity> named;
  for (const std::vector<RunLine>* runs : {&request.runs, &request.timed_out})
    for (const RunLine& run : *runs) {
      const ModuleIdentity& recorded = run.settings.module;
      if (recorded.same_build(request.identity) ||
          std::find(named.begin(), named.end(), recorded) != named.end())
        continue;
      named.push_back(recorded);
      std::cout << "note: runs recorded with " << describe(recorded) << " are made again with "
                << describe(request.identity)
                << (recorded.architecture != request.identity.architecture
                        ? ", another architecture"
                        : ", another build")
                << "; fuel and signatures depend on the build\n";
    }
}

void print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    std::cout << line << '\n';
  std::cout.flush();
}

int verify(const VerifyRequest& request) {
  name_other_modules(request);
  std::size_t differing = 0;
  for (const RunLine& run : request.timed_out) {
    const std::vector<std::string> found = timed_out_mismatches(run);
    print(found);
    differing += found.empty() ? 0 : 1;
  }
  Progress progress;
  progress.total = request.runs.size();
  const auto settings_of = [&](std::size_t i) {
    BatchSettings settings = request.runs[i].settings;
    settings.module = request.identity;
    return settings;
  };
  // The run made again names the bytes its worker reads, not the recorded.
  const auto instance_of = [&](std::size_t i) {
    Instance instance = request.runs[i].instance;
    instance.file_sha256.clear();
    return instance;
  };
  const auto task = [&](std::size_t i) {
    return solve_in_worker(request.module, settings_of(i), instance_of(i));
  };
  const auto finished = [&](std::size_t i, const WorkerEnd& end) {
    const RunLine& run = request.runs[i];
    const Json now = line_of(settings_of(i), instance_of(i), end, std::nullopt);
    const Json recorded =
        with_answer(run.json, now.value(run_field("refuted_by_unit_propagation"), false));
    const std::vector<std::string> found = mismatches(run.instance, recorded, now, "re-run");
    progress.clear();
    print(found);
    differing += found.empty() ? 0 : 1;
    progress.add(now.value(run_field("outcome"), ""),
                 now.value(run_field("answer"), std::string(unknown_answer)));
    progress.draw();
  };
  const int interrupted =
      run_workers(request.runs.size(), request.workers, task, finished, [&] { progress.draw(); });
  progress.clear();
  if (interrupted != 0) {
    report_error("verify", "interrupted");
    return 128 + interrupted;
  }
  std::cout << request.path << ": " << request.runs.size() << " runs made again, ";
  if (!request.timed_out.empty())
    std::cout << request.timed_out.size() << " timed out (checked, not made again), ";
  std::cout << differing << " differ\n";
  return differing == 0 ? exit_success : exit_failure;
}

// The texts of the options, converted once the command line is read.
struct VerifyOptions {
  std::string path;
  std::optional<std::string> sample;
  ModuleOptions module;
};

Prepare define_verify(CLI::App& app) {
  auto options = std::make_shared<VerifyOptions>();
  app.add_option("FILE.jsonl", options->path, "the lines of a batch")->type_name("")->required();
  app.add_option("--sample", options->sample,
                 "re-run K of the lines, chosen at random (default: all)")
      ->type_name("K");
  add_module_options(app, options->module, true);
  return [options]() -> Work {
    auto request = std::make_shared<VerifyRequest>();
    request->path = options->path;
    for (RunLine& run : read_run_lines(request->path, true)) {
      if (run.outcome == "timed_out")
        request->timed_out.push_back(std::move(run));
      else
        request->runs.push_back(std::move(run));
    }
    if (options->sample) {
      const std::uint64_t sample =
          convert_argument("sample", *options->sample,
                           [](const std::string& text) { return number_from_text(text); });
      std::vector<RunLine> chosen;
      std::mt19937_64 random(std::random_device{}());
      std::sample(request->runs.begin(), request->runs.end(), std::back_inserter(chosen),
                  std::min<std::uint64_t>(sample, request->runs.size()), random);
      request->runs = std::move(chosen);
    }
    request->workers = worker_options(options->module, "verify");
    const LoadedModule loaded = module_of(options->module);
    request->module = loaded.module;
    request->identity = identify_module(loaded.path);
    return [request] { return verify(*request); };
  };
}

} // namespace

constinit const Subcommand verify_command{
    "verify", "Makes the runs of a batch's lines again and checks that they come out the same.",
    define_verify, verify_details};

} // namespace zel_host
