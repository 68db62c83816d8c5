/*
 * Turns the end of a worker process into the outcome, answer and fields that a run's record holds.
 * call_returned separates workers whose output can be read as a record from the rest, which
 * ended_outcome sorts by limit, exit status and what the output contains. returned_outcome names
 * the outcome of a call that came back.
 */
#include "host/run/run_outcome.h"

#include <cstring>

#include "host/run/host_allocator.h"
#include "host/run/run_fields.h"
#include "host/run/solve_run.h"

namespace zel_host {
namespace {

// What ended a worker that did not end as a run does.
std::string crash_message(const WorkerEnd& end, std::string_view record) {
  if (end.kind == WorkerEnd::Kind::signalled) return "signal " + std::string(strsignal(end.code));
  // Tested before the exit status, so that a worker with cut output and status 0 is not said to
  // have written nothing.
  if (end.out_cut)
    return "the worker wrote more than " + std::to_string(end.out.size()) +
           " bytes on standard output";
  if (end.code == 0) return "the worker wrote no " + std::string(record);
  return "the worker ended with exit status " + std::to_string(end.code);
}

} // namespace

std::string_view returned_outcome(bool error, bool solved) {
  return error ? "error" : solved ? "solved" : "conflict";
}

std::string_view answer_of(std::string_view outcome, bool refuted) {
  if (outcome == "solved") return answer_names[0];
  if (outcome == "conflict" && refuted) return answer_names[1];
  return unknown_answer;
}

bool call_returned(const WorkerEnd& end) {
  return end.kind == WorkerEnd::Kind::exited && end.code == 0 && !end.out_cut;
}

Json ended_outcome(const WorkerEnd& end, std::string_view record, const RecordedLimit& limit) {
  Json json = Json::object();
  // Cut output may lack its last lines, so even an exit status with a known meaning then counts as
  // a crash.
  const bool exited = end.kind == WorkerEnd::Kind::exited && !end.out_cut;
  if (end.kind == WorkerEnd::Kind::timed_out) {
    json[run_field("outcome")] = "timed_out";
    json[limit.field] = limit.seconds;
  } else if (const std::optional<std::uint64_t> signature = exhaustion_signature(end.out, end.note);
             exited && end.code == fuel_exhausted_status && signature) {
    // The status alone does not lead here: without a readable signature the run falls through to
    // crashed.
    json[run_field("outcome")] = "fuel_exhausted";
    json[run_field("runtime_signature")] = *signature;
  } else if (exited && end.code == allocation_refused_status) {
    json[run_field("outcome")] = "memory_exhausted";
    if (std::optional<Json> report = refusal_report(end.out)) json.update(*report);
  } else {
    json[run_field("outcome")] = "crashed";
    json[end.kind == WorkerEnd::Kind::signalled ? run_field("signal") : run_field("exit_status")] =
        end.code;
    json[run_field("message")] = crash_message(end, record);
    add_stderr(json, end.err);
  }
  return json;
}

} // namespace zel_host
