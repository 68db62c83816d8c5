// One solve through the loaded module, as a host runs it: the budget written
// into __fuel_remaining, one entry_point call timed, the counters read
// before and after, and the last reported assignment checked against the
// challenge's own clauses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "challenges/satisfiability/text_forms.h"
#include "host/run/module_loader.h"

namespace zel_host {

using zel_challenges::satisfiability::Challenge;
using zel_challenges::satisfiability::Json;

// The budget a run gets when none is given: finite, so that a search that
// cannot succeed ends (by exhaustion) within seconds on the native build, and
// twenty times what the hardest of the SATLIB uf250 instances needs. The
// module's load-time value, 10000, would end most solves.
constexpr std::int64_t default_fuel_budget = 10'000'000'000;

// The exit status with which the module ends a process whose budget ran
// out, after printing "\nRuntime signature: N\n" on standard output.
constexpr int fuel_exhausted_status = 87;

// The signature in the module's exhaustion line, if `out` holds one.
std::optional<std::uint64_t> printed_signature(const std::string& out);

// The exported counters carry everything the process ran, so in a worker
// that serves several runs they hold its earlier runs too. What a process
// that loaded the module for one run alone would show: the signature's
// earlier part cancelled by XOR (with the value before the run and the one
// at load), the memory counters' changes over the run added to their
// load-time values, and the peak above the usage the run started from
// (run_solve lowers the peak counter to that usage first, so that the run's
// own peak shows in it). `now` is `before` or a later reading.
Counters as_in_fresh_process(const Module& module, const Counters& before, const Counters& now);

// The signature of the exhaustion line in `out` as a fresh process would
// have printed it: run_solve sends the worker's caller, as a note
// (note_for_caller), what XOR-ed to the printed value makes it so.
std::optional<std::uint64_t> exhaustion_signature(const std::string& out, const std::string& note);

// Where the module is looked for when no path is given: beside zel-run in
// the build tree (../zel-binary) and in an installed tree (../lib).
std::string default_module_path();

// The run's counters, `before` and `after`, as a fresh process shows them
// (as_in_fresh_process).
struct SolveRun {
  // The message of the module's error, if it returned one, as UTF-8 text
  // (escaped_bytes of host/input/json_text.h).
  std::optional<std::string> error;
  std::vector<std::vector<std::uint8_t>> reports;
  // Why the last report does not solve the challenge; absent when it does.
  std::optional<std::string> violation;
  // For a call that returned without solving: whether the runner's own unit
  // propagation over the challenge's clauses refutes it, whatever the module
  // reported.
  std::optional<bool> refuted;
  double seconds = 0;
  Counters before, after;

  bool solved() const { return !violation; }
  bool refutes() const { return refuted.value_or(false); }
  std::int64_t fuel_used() const { return before.fuel_remaining - after.fuel_remaining; }
};

// While run_solve runs, a request of the module that the host allocator
// refuses ends the process (allocation_refused_status); just before, the
// counters at that moment go to standard output as one line:
//   {"refused":{"size":S,"alignment":A},"fuel_used":...,"fuel_remaining":...,
//    "runtime_signature":...,"memory":{...},"memory_counters":{...}}
// with the fields of add_figures. This reads that line back.
std::optional<Json> refusal_report(const std::string& out);

// In a worker, while it has its challenge solved: from reading or making the
// challenge to the checks after the call, the budget of `limit` bytes covers
// the module and the worker's own memory together (count_host_memory), until
// stop() or the end of the scope. What the worker does around that (its
// arguments, the line it writes) does not count, so that the module's share,
// and where a run meets the limit, depend on the challenge alone. A refusal
// is told on standard output as above; outside a call with the request
// alone: {"refused":{"size":S,"alignment":A}}.
struct WorkerMemory {
  explicit WorkerMemory(std::uint64_t limit);
  ~WorkerMemory() { stop(); }
  void stop();
  WorkerMemory(const WorkerMemory&) = delete;
  WorkerMemory& operator=(const WorkerMemory&) = delete;
};

// Runs entry_point once with `fuel` in __fuel_remaining, checks the last
// report, and when the call returned without solving, whether unit
// propagation refutes the challenge. When the budget runs out the module ends
// the process (fuel_exhausted_status) and this never returns. Runs made one
// after another in one process come out as each would in a process of its
// own.
SolveRun run_solve(const Module& module, const Challenge& challenge, std::int64_t fuel,
                   const std::optional<std::string>& hyperparameters);

// A worker may serve another run when the last one left the host allocator
// holding nothing: the next run's memory budget then starts where a fresh
// process's does.
bool ready_for_another_run();

// Why `assignment` does not satisfy `challenge`, or nothing when it does.
std::optional<std::string> violation_of(const Challenge& challenge,
                                        const std::vector<std::uint8_t>& assignment);

// fuel_used, fuel_remaining, runtime_signature, memory (the call's changes
// of current, peak and total), memory_counters (their values) and seconds.
void add_figures(Json& json, const SolveRun& run);

// What a worker wrote on standard error (the module's failure report) as the
// field "stderr" of `json`, at most stderr_limit bytes of it, escaped as
// UTF-8 text; nothing when it wrote nothing.
constexpr std::size_t stderr_limit = 4000;
void add_stderr(Json& json, const std::string& err);

// "0110...": one character per variable.
std::string bit_text(const std::vector<std::uint8_t>& assignment);

} // namespace zel_host
