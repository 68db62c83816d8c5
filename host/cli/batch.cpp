// zel-run batch: the challenges of a range of nonces, or of DIMACS files,
// solved in worker processes, one JSON line per run appended as the runs
// finish.
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "common/failure.h"
#include "host/batch/batch_nonces.h"
#include "host/batch/batch_run.h"
#include "host/batch/batch_summary.h"
#include "host/cli/progress.h"
#include "host/cli/run_options.h"
#include "host/cli/subcommands.h"
#include "host/input/dimacs.h"
#include "host/input/input_file.h"
#include "host/run/solve_run.h"

namespace zel_host {
namespace {

using namespace zel_challenges::satisfiability;
using zel_common::raise_failure;

constexpr std::string_view batch_details =
    "Nonce i is solved with the challenge seed derived from the batch seed and i (see\n"
    "zel-run solve --nonce); a DIMACS file (given, found in --dimacs-dir or matched by\n"
    "--dimacs-glob) with --seed as its seed. A worker process serves runs one after\n"
    "another, each recorded as a process of its own would record it; a run that ends\n"
    "it (fuel, memory, time, a crash) leaves the next to a new one. Each\n"
    "finished run appends one JSON line (to standard output without --out): nonce (or\n"
    "file and file_sha256), seed, module, answer (SATISFIABLE, UNSATISFIABLE, UNKNOWN),\n"
    "outcome (solved, conflict, error, fuel_exhausted, memory_exhausted, crashed,\n"
    "timed_out), verified,\n"
    "fuel used, signature, memory figures, seconds. On a terminal standard error shows\n"
    "progress; a summary table ends the batch there. An interrupted batch loses no\n"
    "finished run: run it again with the same --out to do the rest.\n";

// The --out file, locked for the batch's life: a second batch on it is
// refused at once, instead of making every run again beside the first.
struct OutFile {
  int fd = -1;
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() {
    if (fd >= 0) close(fd);
  }
};

struct BatchRequest {
  BatchSettings settings;                // with its extent
  std::map<std::string, Instance> files; // of a batch of files: this shard's, by key_of
  WorkerOptions workers;
  std::optional<std::string> out;
  std::shared_ptr<OutFile> out_file; // open and locked while the batch runs
  std::vector<RunLine> recorded;     // the runs --out holds already, of this batch's instances
  Module module;

  const BatchExtent& extent() const { return *settings.extent; }
  // The run of `instance` is one of this batch's.
  bool holds(const Instance& instance) const {
    if (settings.files) return files.contains(key_of(instance));
    const NonceRange& nonces = extent().nonces;
    return instance.nonce >= nonces.first && instance.nonce < nonces.end &&
           extent().shard.holds(instance.nonce);
  }
};

void write_all(int fd, const std::string& text, const std::string& where) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raise_failure("cannot write " + where + ": " + std::strerror(errno));
    written += static_cast<std::size_t>(n);
  }
}

// --wait-lock SECONDS: 0, or a time as every option of seconds takes it.
double wait_from_text(const std::string& text) {
  return text == "0" ? 0 : seconds_from_text(text);
}

// A task that Slurm requeues after its node was lost may find its first copy
// still running: by default it waits an hour for it there, and not at all
// elsewhere.
double default_wait_lock() {
  return std::getenv("SLURM_JOB_ID") != nullptr ? 3600 : 0;
}

// "3600", "0.25": seconds for messages.
std::string seconds_text(double seconds) {
  if (seconds >= 10) return std::to_string(std::llround(seconds));
  std::ostringstream text;
  text << std::setprecision(2) << seconds;
  return text.str();
}

void open_out(OutFile& out, const std::string& path) {
  // Not blocking, so that a FIFO given here is refused rather than waited on.
  out.fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (out.fd < 0) raise_failure("cannot open " + quote_text(path) + ": " + std::strerror(errno));
  struct stat status {};
  if (fstat(out.fd, &status) != 0 || !S_ISREG(status.st_mode))
    raise_failure(quote_text(path) + " is not a regular file");
  fcntl(out.fd, F_SETFL, O_APPEND);
}

// Locks --out, waiting up to `wait` seconds while another batch holds it
// (under a scheduler, the first copy of a requeued task that still runs);
// false when it is held still.
bool lock_out(const OutFile& out, const std::string& path, double wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  bool waited = false;
  while (flock(out.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      raise_failure("cannot lock " + quote_text(path) + ": " + std::strerror(errno));
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    if (!waited)
      report_error("batch", quote_text(path) + " is in use by another batch; waiting up to " +
                                seconds_text(wait) + " s for it to end");
    waited = true;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(200)));
  }
  if (waited)
    report_error("batch",
                 quote_text(path) + " is free after " +
                     seconds_text(std::chrono::duration<double>(Clock::now() - start).count()) +
                     " s; resuming");
  return true;
}

// The runs that --out already holds for the nonces of this batch. The file
// is changed only when all of it is runs of this batch's settings and module,
// and then only to drop a last line that a kill cut short (its run is made
// again); anything else is refused, the file untouched.
std::vector<RunLine> recorded_runs(const BatchRequest& request) {
  std::vector<RunLine> runs;
  if (!request.out) return runs;
  const std::string& path = *request.out;
  RunFile file;
  try {
    file = read_run_file(path, false, true);
  } catch (const zel_common::Failure& failure) {
    raise_failure("refusing to append to " + quote_text(path) +
                  ", which is not output of a batch: " + failure.message);
  }
  for (RunLine& run : file.lines) {
    const std::string holds = quote_text(path) + " holds " + name_of(run.instance);
    if (run.settings.memory_limit_or_default() != request.settings.memory_limit_or_default())
      raise_failure(holds + " made under another memory limit, " +
                    std::to_string(run.settings.memory_limit_or_default()) + " bytes, not " +
                    std::to_string(request.settings.memory_limit_or_default()));
    if (!run.settings.same_runs(request.settings))
      raise_failure(holds + " of another batch (seed, track, fuel or hyperparameters differ)");
    if (!run.settings.module.same_build(request.settings.module))
      raise_failure(holds + " made by another module, " + describe(run.settings.module) + ", not " +
                    describe(request.settings.module));
    if (!request.holds(run.instance)) continue;
    // A run that ended before its file was read names no bytes.
    if (request.settings.files && !run.instance.file_sha256.empty()) {
      const std::string now = sha256_of_file(path_of(run.instance));
      if (now != run.instance.file_sha256)
        raise_failure(holds + " with other contents: the file has changed since (sha256 " +
                      run.instance.file_sha256.substr(0, 12) + ", now " + now.substr(0, 12) + ")");
    }
    runs.push_back(std::move(run));
  }
  if (file.cut_at) {
    if (ftruncate(request.out_file->fd, static_cast<off_t>(*file.cut_at)) != 0)
      raise_failure("cannot drop the cut-short last line of " + quote_text(path) + ": " +
                    std::strerror(errno));
    report_error("batch", "dropped the cut-short last line of " + path + "; its run is made again");
  }
  return runs;
}

// The runs a batch has still to make, by index: its nonces by arithmetic,
// or its files that no recorded run names.
struct PendingRuns {
  std::optional<PendingNonces> nonces;
  std::vector<Instance> files;

  std::uint64_t size() const { return nonces ? nonces->size() : files.size(); }
  Instance at(std::uint64_t i) const { return nonces ? Instance(nonces->at(i)) : files[i]; }
};

PendingRuns pending_runs(const BatchRequest& request) {
  PendingRuns pending;
  if (!request.settings.files) {
    std::vector<std::uint64_t> recorded;
    for (const RunLine& run : request.recorded)
      recorded.push_back(run.instance.nonce);
    pending.nonces.emplace(request.extent().nonces, request.extent().shard, recorded);
    return pending;
  }
  std::set<std::string> recorded;
  for (const RunLine& run : request.recorded)
    recorded.insert(key_of(run.instance));
  for (const auto& [key, instance] : request.files)
    if (!recorded.contains(key)) pending.files.push_back(instance);
  return pending;
}

int run_batch(const BatchRequest& request) {
  std::vector<RunLine> runs = request.recorded;
  const PendingRuns pending = pending_runs(request);
  Progress progress;
  progress.total = request.settings.files ? request.files.size() : pending.nonces->count;
  for (const RunLine& run : runs)
    progress.add(run.outcome, run.answer);
  progress.done_before = progress.done;

  const std::string where = request.out.value_or("standard output");
  const int fd = request.out ? request.out_file->fd : STDOUT_FILENO;
  const auto task = [&](std::size_t i) {
    return solve_in_worker(request.module, request.settings, pending.at(i));
  };
  const auto finished = [&](std::size_t i, const WorkerEnd& end) {
    Json line = line_of(request.settings, pending.at(i), end);
    write_all(fd, line.dump() + "\n", where);
    runs.push_back(run_line_of(std::move(line)));
    runs.back().json = Json(); // the summary needs only the other fields
    progress.add(runs.back().outcome, runs.back().answer);
    progress.draw();
  };
  const int interrupted =
      run_workers(pending.size(), request.workers, task, finished, [&] { progress.draw(); });
  progress.clear();
  std::cerr << summary_table(runs);
  if (interrupted == 0) return exit_success;
  report_error("batch", "interrupted with " + std::to_string(progress.total - progress.done) +
                            " runs to go; run it again with the same --out to finish");
  return 128 + interrupted;
}

// The texts of the options, converted once the command line is read.
struct BatchOptions {
  std::optional<std::string> seed, track, ratio, nonces, fuel;
  std::vector<std::string> files;
  std::optional<std::string> dimacs_dir, dimacs_glob;
  std::optional<std::string> out, shard, hyperparameters, time_limit, memory_limit, wait_lock;
  ModuleOptions module;
};

// The folder's DIMACS files. An entry that cannot be looked at (a symbolic
// link in a loop, one into a folder that may not be read) is skipped with a
// warning, as entries that are not regular files are skipped.
std::vector<std::string> folder_files(const std::string& folder) {
  std::error_code error;
  std::vector<std::string> files;
  std::filesystem::directory_iterator entry(folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string path = entry->path().string();
    if (!dimacs_file_name(entry->path().filename().string())) continue;
    std::error_code unreadable;
    if (entry->is_regular_file(unreadable))
      files.push_back(path);
    else if (unreadable)
      report_error("batch", "skipping " + quote_text(path) + ": " + unreadable.message());
  }
  if (error) raise_failure("cannot read the folder " + quote_text(folder) + ": " + error.message());
  if (files.empty())
    raise_failure("no DIMACS files (" + dimacs_file_names() + ") in " + quote_text(folder));
  return files;
}

// The files a pattern matches, by glob(3): no shell sees it.
std::vector<std::string> matching_files(const std::string& pattern) {
  glob_t found{};
  const int status = glob(pattern.c_str(), GLOB_ERR, nullptr, &found);
  std::vector<std::string> files(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  globfree(&found);
  if (status == GLOB_NOMATCH) raise_failure("no file matches " + quote_text(pattern));
  if (status != 0) raise_failure("cannot search for " + quote_text(pattern));
  return files;
}

// The DIMACS files of a batch, sorted (so that every shard numbers them
// alike) and each named once; only the shard's are hashed and kept, and the
// extent records them all.
std::map<std::string, Instance> batch_files(const BatchOptions& options, BatchExtent& extent) {
  std::vector<std::string> files = options.files;
  if (options.dimacs_dir)
    std::ranges::move(folder_files(*options.dimacs_dir), std::back_inserter(files));
  if (options.dimacs_glob)
    std::ranges::move(matching_files(*options.dimacs_glob), std::back_inserter(files));
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  extent = files_extent(files, extent.shard);
  std::map<std::string, Instance> kept;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code unreadable;
    if (!std::filesystem::is_regular_file(files[i], unreadable))
      raise_failure(unreadable ? "cannot read " + quote_text(files[i]) + ": " + unreadable.message()
                               : quote_text(files[i]) + " is not a regular file");
    if (extent.shard.holds(i)) {
      Instance instance = file_instance(files[i]);
      kept.emplace(key_of(instance), std::move(instance));
    }
  }
  return kept;
}

Prepare define_batch(std::vector<Option>& declared) {
  auto options = std::make_shared<BatchOptions>();
  declared.push_back({.names = "FILE",
                      .target = &options->files,
                      .help = "DIMACS files to solve, each once (instead of nonces)"});
  declared.push_back({.names = "--dimacs-dir",
                      .target = &options->dimacs_dir,
                      .help = "solve the DIMACS files (*.cnf...) of DIR",
                      .type_name = "DIR"});
  declared.push_back(
      {.names = "--dimacs-glob",
       .target = &options->dimacs_glob,
       .help = "solve the files that PATTERN matches (quoted: the runner expands it)",
       .type_name = "PATTERN"});
  declared.push_back({.names = "-s,--seed",
                      .target = &options->seed,
                      .help = "the batch seed: " + std::string(seed_forms) +
                              " (for files: every challenge's seed, all-zero by default)",
                      .type_name = "SEED"});
  declared.push_back({.names = "--track",
                      .target = &options->track,
                      .help = "num_variables=N,clauses_to_variables_permille=R",
                      .type_name = "TEXT"});
  add_ratio_option(declared, options->ratio);
  declared.push_back({.names = "--nonces",
                      .target = &options->nonces,
                      .help = "the nonces A, A + 1, ..., B - 1",
                      .type_name = "A..B"});
  declared.push_back({.names = "--fuel",
                      .target = &options->fuel,
                      .help = "the fuel budget of each run: digits, or a whole number such as 1e10 "
                              "(default 10^10)",
                      .type_name = "N"});
  add_module_options(declared, options->module, true);
  declared.push_back({.names = "--out",
                      .target = &options->out,
                      .help = "append the lines to FILE, skipping the runs it holds already",
                      .type_name = "FILE"});
  declared.push_back({.names = "--shard",
                      .target = &options->shard,
                      .help = "only the nonces n (or the files of sorted index n) with n mod K = I",
                      .type_name = "I/K"});
  add_hyperparameters_option(declared, options->hyperparameters);
  // The name solve has for it too; the lines keep "timeout".
  declared.push_back({.names = "-t,--time-limit,--timeout",
                      .target = &options->time_limit,
                      .help = "kill a run after this much wall-clock time",
                      .type_name = "SECONDS"});
  add_memory_limit_option(declared, options->memory_limit);
  declared.push_back(
      {.names = "--wait-lock",
       .target = &options->wait_lock,
       .help = "wait this long for --out while another batch holds it, then resume (0: "
               "refuse at once; default 0, or 3600 under Slurm, where a requeued task may "
               "meet its first copy)",
       .type_name = "SECONDS"});
  return [options]() -> Work {
    auto request = std::make_shared<BatchRequest>();
    BatchSettings& settings = request->settings;
    settings.files = !options->files.empty() || options->dimacs_dir || options->dimacs_glob;
    if (settings.files ? options->track || options->ratio || options->nonces
                       : !options->seed || !options->track || !options->nonces)
      raise_failure("give --seed, --track and --nonces, or DIMACS files (FILE..., --dimacs-dir "
                    "or --dimacs-glob)");
    if (options->seed) settings.seed = convert_argument("seed", *options->seed, seed_from_option);
    BatchExtent& extent = settings.extent.emplace();
    if (!settings.files) {
      settings.track = track_of(*options->track, options->ratio);
      extent.nonces = convert_argument("nonces", *options->nonces, nonces_from_text);
    }
    settings.fuel = options->fuel ? convert_argument("fuel", *options->fuel, fuel_from_text)
                                  : default_fuel_budget;
    if (options->hyperparameters)
      settings.hyperparameters =
          convert_argument("hyperparameters", *options->hyperparameters, hyperparameters_from_text);
    if (options->shard) extent.shard = convert_argument("shard", *options->shard, shard_from_text);
    const double wait_lock =
        options->wait_lock ? convert_argument("wait-lock", *options->wait_lock, wait_from_text)
                           : default_wait_lock();
    if (options->time_limit)
      settings.time_limit = convert_argument("timeout", *options->time_limit, seconds_from_text);
    settings.memory_limit = memory_limit_of(options->memory_limit);
    request->workers = worker_options(options->module, "batch");
    request->workers.time_limit = settings.time_limit;
    request->out = options->out;
    const LoadedModule loaded = module_of(options->module);
    request->module = loaded.module;
    settings.module = identify_module(loaded.path);
    // Only once every option is found good: the files are hashed.
    if (settings.files)
      request->files = batch_files(*options, extent);
    else
      // A track whose variables cannot be drawn, or whose instance would not
      // fit a worker's memory limit, fails for every nonce alike: refuse it
      // here.
      check_instance_fits(settings.track, settings.memory_limit_or_default());
    // Last, since it may drop the cut-short last line of --out: only once
    // every other argument has been found good.
    if (request->out) {
      request->out_file = std::make_shared<OutFile>();
      open_out(*request->out_file, *request->out);
      if (!lock_out(*request->out_file, *request->out, wait_lock))
        return [path = *request->out, wait_lock] {
          report_error("batch",
                       quote_text(path) + " is in use by another batch" +
                           (wait_lock > 0 ? " (waited " + seconds_text(wait_lock) + " s)" : ""));
          return exit_in_use;
        };
      request->recorded = recorded_runs(*request);
    }
    return [request] { return run_batch(*request); };
  };
}

} // namespace

constinit const Subcommand batch_command{
    "batch", "Solves the challenges of a range of nonces, or DIMACS files, in worker processes.",
    define_batch, batch_details};

} // namespace zel_host
