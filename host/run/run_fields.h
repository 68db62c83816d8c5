// The fields of the JSON line of a run: the one list of them. The code that
// writes or reads a line names a field through run_field(), which refuses at
// compile time a name that is not here; verify compares a re-run by
// `compared`. A field that lines gain is added here first.
#pragma once

#include <string_view>

namespace zel_host {

struct RunField {
  std::string_view name;
  // A re-run of the line gives it again, so verify compares it: not the
  // time, which depends on the machine, nor the module, which verify
  // compares as a whole, once.
  bool compared = true;
};

inline constexpr RunField run_fields[] = {
    // What makes the run again: the challenge (a nonce's, or a file's), then
    // the batch's settings.
    {"nonce"},       // in a batch of nonces
    {"file"},        // in a batch of files: the path as given (escaped_bytes),
    {"file_sha256"}, //   and the SHA-256 of the bytes its worker read (null
                     //   when the run ended before it had read them)
    {"seed"},        // the challenge seed (a nonce's, derived from batch_seed)
    {"folder"},      // in a batch of files: the folder, absolute, that a relative
                     //   file is read from; lines made before it was recorded
                     //   have none (their files are read from the current folder)
    {"batch_seed"},  // in a batch of nonces,
    {"track"},       //   with the track its challenges are generated from
    // Where it stands in its batch (host/batch/batch_extent.h):
    {"batch_nonces"},       // in a batch of nonces: the whole range, A..B;
    {"batch_files"},        // in a batch of files: how many,
    {"batch_files_sha256"}, //   and the SHA-256 of their sorted names
    {"shard"},              // I/K: the shard that made it
    {"fuel"},               // the budget
    {"hyperparameters"},    // the text, or null
    {"memory_limit"},       // the host allocator's budget in bytes; lines made before
                            //   it was recorded have none (the default)
    {"timeout"},            // the time limit in seconds, when the batch has one; lines
                            //   made before it was recorded in every line have it only
                            //   when they timed out (after their outcome)
    {"module", false},      // the module's identity
    // How it went: one of answer_names and one of outcome_names, then by
    // outcome. Lines made before the answer was recorded have none (their
    // answer follows from the outcome, a conflict's being UNKNOWN).
    {"answer"},
    {"outcome"},
    {"verified"},                    // always: the runner checked the answer (an assignment that
                                     //   satisfies every clause, or a refutation)
    {"refuted_by_unit_propagation"}, // conflict: the runner's unit propagation refutes it
    // solved, conflict, error (a returned call):
    {"reports"},   // how many assignments the module reported
    {"solution"},  // the last of them, in the Solution text form
    {"violation"}, // why it does not verify (not for a refuted conflict)
    {"message"},   // error: the module's message; crashed: what ended the worker
    {"stderr"},    // error, crashed: what the worker wrote there (the failure report)
    // memory_exhausted: the request the budget refused (size and alignment), and
    // with the returned outcomes, the figures of the call (for memory_exhausted,
    // at the refusal):
    {"refused"},
    {"fuel_used"},
    {"fuel_remaining"},
    {"runtime_signature"}, // fuel_exhausted: the one the module printed
    {"memory"},            // the call's changes of current, peak and total,
    {"memory_counters"},   //   and the counters' values after it
    // crashed:
    {"signal"},      // the signal that ended the worker,
    {"exit_status"}, //   or the status it exited with
    // Always: the call's time, or the worker's when the call did not return.
    {"seconds", false},
};

// `name`, checked to be a field of the table.
consteval std::string_view run_field(std::string_view name) {
  for (const RunField& field : run_fields)
    if (field.name == name) return field.name;
  throw "not a field of a run's line: add it to run_fields";
}

// Whether verify compares the field `name` of a line and its re-run. A field
// that this build does not know (of a later one) is compared.
constexpr bool compared_field(std::string_view name) {
  for (const RunField& field : run_fields)
    if (field.name == name) return field.compared;
  return true;
}

} // namespace zel_host
