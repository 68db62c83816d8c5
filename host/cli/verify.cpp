// zel-run verify: makes the recorded runs of a batch again with the same
// module, seed, track, budget, hyperparameters and memory limit, and checks
// that every figure that does not depend on the machine's speed came out the
// same.
#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <random>

#include "common/failure.h"
#include "host/batch/batch_run.h"
#include "host/cli/progress.h"
#include "host/cli/run_options.h"
#include "host/cli/subcommands.h"
#include "host/input/json_text.h"
#include "host/run/host_allocator.h"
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
    "figures, no verified solution, seconds past the limit). A file is read and\n"
    "hashed again by the run's worker (a regular file only): its file_sha256 is\n"
    "compared too. Each mismatch is one line naming the nonce (or the file) and the\n"
    "field, with the values cut short past 100 bytes; the exit status is then 1.\n"
    "Every line is read and checked before any run is made; the lines are read\n"
    "again as their runs are made, one at a time, so that a file of any size takes\n"
    "the memory of its longest line.\n";

// Without --time-limit, a run made again has the line's own limit where it
// records one, or else ten times the seconds it took and a minute more: a
// run that takes longer differs anyway, and no line makes verify run
// forever (a budget of 2^63 - 1 on an unsatisfiable instance would).
constexpr double default_time_factor = 10, default_time_margin = 60;

// A line of the file, found by the first reading, for the runs to read it
// again: where it is, a digest of its text (the file must not change
// meanwhile), and what its run made again is given.
struct RecordedLine {
  std::uint64_t offset = 0, number = 0;
  std::size_t length = 0, digest = 0;
  std::size_t module = 0; // in VerifyRequest::modules
  std::uint64_t memory_limit = 0;
  double time_limit = 0;
};

struct VerifyRequest {
  std::shared_ptr<LineFile> file;
  std::vector<RecordedLine> runs;      // the ones to make again
  std::vector<RecordedLine> timed_out; // the ones only checked
  std::vector<ModuleIdentity> modules; // that made the lines, each once
  std::optional<double> time_limit;    // --time-limit
  std::uint64_t memory_cap = 0;        // --memory-limit, or the default
  WorkerOptions workers;
  Module module;
  ModuleIdentity identity;
};

std::size_t digest_of(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

// The line of `recorded`, read again, parsed and checked; its JSON whole
// when `whole`.
RunLine read_again(const VerifyRequest& request, const RecordedLine& recorded, bool whole) {
  LineFile::Line line{request.file->bytes_at(recorded.offset, recorded.length), recorded.number,
                      recorded.offset};
  if (digest_of(line.text) != recorded.digest)
    raise_failure(request.file->where(recorded.number) + "changed while verify read the file");
  return parse_run_line_at(*request.file, line, whole);
}

// The settings a run is made again with: this module, and the line's memory
// limit, or the cap when that is lower.
BatchSettings settings_of(const VerifyRequest& request, const RunLine& run) {
  BatchSettings settings = run.settings;
  settings.module = request.identity;
  if (settings.memory_limit_or_default() > request.memory_cap)
    settings.memory_limit = request.memory_cap;
  return settings;
}

// The instance made again: it names the bytes its worker reads, not the
// recorded ones.
Instance instance_of(const RunLine& run) {
  Instance instance = run.instance;
  instance.file_sha256.clear();
  return instance;
}

std::string shown(const Json& line, std::string_view field) {
  return line.contains(field) ? json_excerpt(line[field]) : "(absent)";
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
std::vector<std::string> timed_out_mismatches(RunLine run) {
  add_answer(run.json, false);
  const Json& recorded = run.json;
  const std::optional<double>& limit = run.settings.time_limit;
  const WorkerEnd end{WorkerEnd::Kind::timed_out, SIGKILL, "", "", run.seconds};
  std::vector<std::string> found = mismatches(
      run.instance, recorded, line_of(run.settings, run.instance, end), "a timed-out run records");
  if (!limit || !(*limit > 0) || run.seconds < *limit)
    found.push_back(name_of(run.instance) + ": seconds " + std::to_string(run.seconds) +
                    " are not past the timeout " + shown(recorded, run_field("timeout")));
  return found;
}

// Says plainly when the runs were made by another build than the one that
// makes them again, and when a line's memory limit is above the cap.
void print_notes(const VerifyRequest& request) {
  std::vector<std::size_t> named;
  std::vector<std::uint64_t> capped;
  for (const std::vector<RecordedLine>* lines : {&request.runs, &request.timed_out})
    for (const RecordedLine& line : *lines) {
      const ModuleIdentity& recorded = request.modules[line.module];
      if (!recorded.same_build(request.identity) &&
          std::find(named.begin(), named.end(), line.module) == named.end()) {
        named.push_back(line.module);
        std::cout << "note: runs recorded with " << printable_text(describe(recorded))
                  << " are made again with " << printable_text(describe(request.identity))
                  << (recorded.architecture != request.identity.architecture
                          ? ", another architecture"
                          : ", another build")
                  << "; fuel and signatures depend on the build\n";
      }
      if (lines == &request.runs && line.memory_limit > request.memory_cap &&
          std::find(capped.begin(), capped.end(), line.memory_limit) == capped.end()) {
        capped.push_back(line.memory_limit);
        std::cout << "note: runs recorded with a memory limit of " << line.memory_limit
                  << " bytes are made again with " << request.memory_cap
                  << " (--memory-limit); they differ where they needed more\n";
      }
    }
}

void print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    std::cout << printable_text(line) << '\n';
  std::cout.flush();
}

int verify(const VerifyRequest& request) {
  print_notes(request);
  std::size_t differing = 0;
  for (const RecordedLine& line : request.timed_out) {
    const std::vector<std::string> found = timed_out_mismatches(read_again(request, line, true));
    print(found);
    differing += found.empty() ? 0 : 1;
  }
  Progress progress;
  progress.total = request.runs.size();
  WorkerOptions workers = request.workers;
  workers.time_limit_of = [&](std::size_t i) {
    return std::optional<double>(request.runs[i].time_limit);
  };
  const auto task = [&](std::size_t i) {
    const RunLine run = read_again(request, request.runs[i], false);
    return solve_in_worker(request.module, settings_of(request, run), instance_of(run));
  };
  const auto finished = [&](std::size_t i, const WorkerEnd& end) {
    RunLine run = read_again(request, request.runs[i], true);
    BatchSettings settings = settings_of(request, run);
    // A re-run that timed out reached the limit it was made under.
    if (end.kind == WorkerEnd::Kind::timed_out) settings.time_limit = request.runs[i].time_limit;
    const Json now = line_of(settings, instance_of(run), end);
    add_answer(run.json, now.value(run_field("refuted_by_unit_propagation"), false));
    const std::vector<std::string> found = mismatches(run.instance, run.json, now, "re-run");
    progress.clear();
    print(found);
    differing += found.empty() ? 0 : 1;
    progress.add(now.value(run_field("outcome"), ""),
                 now.value(run_field("answer"), std::string(unknown_answer)));
    progress.draw();
  };
  const int interrupted =
      run_workers(request.runs.size(), workers, task, finished, [&] { progress.draw(); });
  progress.clear();
  if (interrupted != 0) {
    report_error("verify", "interrupted");
    return 128 + interrupted;
  }
  std::cout << printable_text(request.file->path) << ": " << request.runs.size()
            << " runs made again, ";
  if (!request.timed_out.empty())
    std::cout << request.timed_out.size() << " timed out (checked, not made again), ";
  std::cout << differing << " differ\n";
  return differing == 0 ? exit_success : exit_failure;
}

// The texts of the options, converted once the command line is read.
struct VerifyOptions {
  std::string path;
  std::optional<std::string> sample, time_limit, memory_limit;
  ModuleOptions module;
};

// The first reading: every line checked (a fault refuses the file before
// any run is made, as batch refuses such settings) and found a place, its
// JSON dropped.
void find_lines(VerifyRequest& request) {
  LineFile& file = *request.file;
  while (const std::optional<LineFile::Line> line = file.next()) {
    if (!line->ended) raise_failure(file.where(line->number) + "cut short (no newline)");
    if (blank(line->text)) continue;
    const RunLine run = parse_run_line_at(file, *line, false);
    RecordedLine recorded{line->offset, line->number, line->text.size(), digest_of(line->text)};
    const auto module =
        std::find(request.modules.begin(), request.modules.end(), run.settings.module);
    recorded.module = static_cast<std::size_t>(module - request.modules.begin());
    if (module == request.modules.end()) request.modules.push_back(run.settings.module);
    recorded.memory_limit = run.settings.memory_limit_or_default();
    recorded.time_limit = request.time_limit.value_or(run.settings.time_limit.value_or(
        std::min(max_seconds, default_time_margin + default_time_factor * run.seconds)));
    if (run.outcome == "timed_out") {
      request.timed_out.push_back(recorded);
      continue;
    }
    // What a batch refuses before any run: an instance that would not fit
    // the memory limit of its run.
    if (!run.settings.files) try {
        check_instance_fits(run.settings.track,
                            std::min(recorded.memory_limit, request.memory_cap));
      } catch (const zel_common::Failure& failure) {
        raise_failure(file.where(line->number) + failure.message);
      }
    request.runs.push_back(recorded);
  }
}

Prepare define_verify(std::vector<Option>& declared) {
  auto options = std::make_shared<VerifyOptions>();
  declared.push_back({.names = "FILE.jsonl",
                      .target = &options->path,
                      .help = "the lines of a batch (a regular file)",
                      .required = true});
  declared.push_back({.names = "--sample",
                      .target = &options->sample,
                      .help = "re-run K of the lines, chosen at random (default: all)",
                      .type_name = "K"});
  declared.push_back(
      {.names = "-t,--time-limit",
       .target = &options->time_limit,
       .help = "kill a run made again after this much wall-clock time (default: the line's "
               "own limit where it records one, else 10 times its seconds and 60 more)",
       .type_name = "SECONDS"});
  declared.push_back(
      {.names = "--memory-limit",
       .target = &options->memory_limit,
       .help = "make runs whose lines record a larger memory limit with this one, bytes, K, "
               "M, G or T (default: three quarters of physical memory)",
       .type_name = "BYTES"});
  add_module_options(declared, options->module, true);
  return [options]() -> Work {
    auto request = std::make_shared<VerifyRequest>();
    if (options->time_limit)
      request->time_limit = convert_argument("time-limit", *options->time_limit, seconds_from_text);
    request->memory_cap = memory_limit_of(options->memory_limit);
    std::optional<std::uint64_t> sample;
    if (options->sample)
      sample = convert_argument("sample", *options->sample,
                                [](const std::string& text) { return number_from_text(text); });
    request->workers = worker_options(options->module, "verify");
    const LoadedModule loaded = module_of(options->module);
    request->module = loaded.module;
    request->identity = identify_module(loaded.path);
    request->file = std::make_shared<LineFile>(options->path, true);
    find_lines(*request);
    if (sample) {
      std::vector<RecordedLine> chosen;
      std::mt19937_64 random(std::random_device{}());
      std::sample(request->runs.begin(), request->runs.end(), std::back_inserter(chosen),
                  std::min<std::uint64_t>(*sample, request->runs.size()), random);
      request->runs = std::move(chosen);
    }
    return [request] { return verify(*request); };
  };
}

} // namespace

constinit const Subcommand verify_command{
    "verify", "Makes the runs of a batch's lines again and checks that they come out the same.",
    define_verify, verify_details};

} // namespace zel_host
