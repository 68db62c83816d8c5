// How a run ended, as the records of runs (the lines of a batch, solve's
// output) say it: the outcomes, and the one reading of a worker's end.
#pragma once

#include <string>
#include <string_view>

#include "challenges/satisfiability/text_forms.h"
#include "host/run/workers.h"

namespace zel_host {

using zel_challenges::satisfiability::Json;

// The outcomes, in the order summaries list them: the call returned
// (solved, conflict, error), or its worker ended otherwise.
constexpr std::string_view outcome_names[] = {
    "solved", "conflict", "error", "fuel_exhausted", "memory_exhausted", "crashed", "timed_out"};

// The outcome of a returned call: an error, or whether its last report
// solves the challenge.
std::string_view returned_outcome(bool error, bool solved);

// The answers of a run, as SAT solvers print them after "s ".
constexpr std::string_view answer_names[] = {"SATISFIABLE", "UNSATISFIABLE", "UNKNOWN"};
constexpr std::string_view unknown_answer = answer_names[2];
// SATISFIABLE or UNSATISFIABLE: the run solved its challenge.
constexpr bool definite(std::string_view answer) {
  return answer == answer_names[0] || answer == answer_names[1];
}

// The answer of a run that ended with `outcome`: SATISFIABLE for a verified
// assignment, UNSATISFIABLE for a conflict that the runner's unit
// propagation refutes, UNKNOWN for everything else.
std::string_view answer_of(std::string_view outcome, bool refuted);

// The worker exited with status 0 and its output whole: its call returned,
// and the output holds the worker's record of it, if it wrote one.
bool call_returned(const WorkerEnd& end);

// A run's time limit, as its record names it: batch lines say "timeout" (the
// name they were stored with from the first), solve's output "time_limit".
struct RecordedLimit {
  std::string_view field;
  double seconds = 0;
};

// The outcome of a run whose worker handed back no record of a returned
// call, and the fields that go with it, in the order records hold them:
//   timed_out: the limit;
//   fuel_exhausted: runtime_signature, the one the module printed;
//   memory_exhausted: refused and the figures of that moment, when the
//     worker wrote them (refusal_report);
//   crashed: signal or exit_status, message (what ended it; for a worker
//     that exited normally, that it wrote no `record` or too much), stderr.
Json ended_outcome(const WorkerEnd& end, std::string_view record, const RecordedLimit& limit);

} // namespace zel_host
