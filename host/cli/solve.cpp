// zel-run solve: one challenge, generated or read from DIMACS, solved by the
// loaded module in a worker process, with the last reported assignment
// checked against the challenge's clauses. Every solve ends with an answer
// line ("s SATISFIABLE", "s UNSATISFIABLE" or "s UNKNOWN") or, with --json,
// one JSON object, however the module's call ended.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"
#include "host/cli/run_options.h"
#include "host/cli/subcommands.h"
#include "host/input/dimacs.h"
#include "host/input/json_text.h"
#include "host/run/host_allocator.h"
#include "host/run/nonce_seed.h"
#include "host/run/run_fields.h"
#include "host/run/run_outcome.h"
#include "host/run/solve_run.h"
#include "host/run/workers.h"

namespace zel_host {
namespace {

using namespace zel_challenges::satisfiability;
using zel_common::raise_failure;

// Exit statuses of the answers, as SAT solvers give them: 10 satisfiable,
// 20 unsatisfiable, 0 unknown.
constexpr int exit_satisfiable = 10;
constexpr int exit_unsatisfiable = 20;
constexpr int exit_unknown = 0;

// A value line holds at most this many characters, as the conventional
// terminal width and SAT front ends have it.
constexpr std::size_t value_line_limit = 78;

// Where the challenge came from, as (name, value): "seed" HEX, "track" TEXT...
using Description = std::vector<std::pair<std::string, Json>>;

struct SolveRequest {
  std::string module_path;
  Module module;
  // The challenge: read from a DIMACS file ("-" standard input) with `seed`,
  // or generated from `seed` and `track`. The worker reads or makes it, under
  // the run's limits.
  std::optional<std::string> dimacs;
  Seed seed{};
  std::optional<Track> track;
  Description description;
  std::int64_t fuel = default_fuel_budget;
  std::optional<std::string> hyperparameters;
  std::optional<double> time_limit;
  std::uint64_t memory_limit = 0;
  bool json = false, quiet = false, witness = true;
  std::optional<std::string> witness_file;
  // When the command started: the time limit counts from here.
  std::chrono::steady_clock::time_point start;
};

// The challenge's size, as the worker tells it once it has read or made it.
struct ChallengeSize {
  std::uint64_t num_variables = 0, num_clauses = 0;
};

constexpr std::string_view solve_details =
    "Without --module the module is libvantrel.so beside zel-run: ../zel-binary/ in the\n"
    "build tree, ../lib/ in an installed tree. Without --seed a DIMACS challenge has the\n"
    "all-zero seed. The challenge is read or made, and the call made, in a worker\n"
    "process, under the time and memory limits: however it ends (the budget, the time\n"
    "or the memory running out, a crash, a signal), the output ends with an answer line.\n"
    "Exit status: 10 SATISFIABLE (a verified assignment), 20 UNSATISFIABLE (the\n"
    "module found a conflict and the runner's own unit propagation confirmed it),\n"
    "0 UNKNOWN (budget or time limit reached, a conflict not confirmed), 1 the\n"
    "module returned an error, the worker crashed or the generator failed (an\n"
    "instance too large for --memory-limit), 2 bad arguments or input.\n";

// The texts of the options, converted once the command line is read.
struct SolveOptions {
  std::optional<std::string> file, dimacs, seed, track, ratio, nonce, hyperparameters, fuel,
      time_limit, memory_limit, witness_file;
  ModuleOptions module;
  bool json = false, quiet = false, no_witness = false;
};

// The challenge the options name, and comment lines that say where it came
// from; nothing is read or made yet.
void name_challenge(const SolveOptions& options, SolveRequest& request) {
  const bool generated = options.track.has_value();
  if (options.file && options.dimacs) raise_failure("give FILE or --dimacs FILE, not both");
  const std::optional<std::string>& path = options.file ? options.file : options.dimacs;
  if (generated == path.has_value())
    raise_failure("give either FILE (or --dimacs FILE), or --seed and --track");
  if (generated && !options.seed) raise_failure("--track needs --seed");
  if (options.nonce && !generated) raise_failure("--nonce needs --seed and --track");
  if (options.ratio && !generated) raise_failure("--ratio needs --seed and --track");
  if (options.seed) request.seed = convert_argument("seed", *options.seed, seed_from_option);
  if (!generated) {
    request.dimacs = *path; // "-" is standard input
    request.description = {{"dimacs", escaped_bytes(*path)}, {"seed", to_hex(request.seed)}};
    return;
  }
  request.track = track_of(*options.track, options.ratio);
  request.description = {{"track", to_text(*request.track)}};
  if (options.nonce) {
    const std::uint64_t nonce = convert_argument(
        "nonce", *options.nonce, [](const std::string& text) { return number_from_text(text); });
    request.description.emplace_back("batch_seed", to_hex(request.seed));
    request.description.emplace_back("nonce", nonce);
    request.seed = nonce_seed(request.seed, nonce);
  }
  request.description.insert(request.description.begin(), {"seed", to_hex(request.seed)});
}

// A value as a comment line shows it: text without its quotes, objects
// flattened to "current 0 peak 0 total 0".
std::string plain_text(const Json& value) {
  if (value.is_string()) return printable_text(value.get<std::string>());
  if (value.is_number_float()) {
    // Times in the one form of seconds: decimals, to the microsecond.
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value.get<double>());
    return text;
  }
  if (!value.is_object()) return value.dump();
  std::string text;
  for (const auto& [key, part] : value.items())
    text += (text.empty() ? "" : " ") + key + ' ' + part.dump();
  return text;
}

// What the worker writes on standard output once the call has returned:
// its result and figures, one JSON object.
Json call_json(const SolveRun& run) {
  Json json = Json::object();
  json["result"] = run.error.value_or("ok");
  json["solved"] = run.solved();
  json["reports"] = run.reports.size();
  json["assignment"] = run.reports.empty() ? "" : bit_text(run.reports.back());
  if (run.violation) json["violation"] = *run.violation;
  if (run.refuted) json["refuted_by_unit_propagation"] = *run.refuted;
  add_figures(json, run);
  return json;
}

// The last line of a worker's output, without its newline.
std::string_view last_line(std::string_view out) {
  if (out.ends_with('\n')) out.remove_suffix(1);
  const std::size_t newline = out.rfind('\n');
  return newline == std::string_view::npos ? out : out.substr(newline + 1);
}

// A line of the worker's that is a JSON object holding `field`.
std::optional<Json> worker_line(std::string_view line, const char* field) {
  try {
    Json json = parse_json_text(line);
    if (json.is_object() && json.contains(field)) return json;
  } catch (const zel_common::Failure&) {
  }
  return std::nullopt;
}

// What the worker found: why it has no challenge, or the call.
struct WorkerResult {
  std::optional<std::string> failure;
  SolveRun run;
};

// The work that the time and memory limits bound, everything that grows
// with the challenge included: the challenge read or made, the call, the
// checks of its reports (run_solve).
WorkerResult solved_within_limits(const SolveRequest& request) {
  const WorkerMemory counted(request.memory_limit);
  WorkerResult result;
  Challenge challenge;
  try {
    challenge = request.dimacs ? read_dimacs_file(*request.dimacs, request.seed)
                               : Challenge::generate_instance(request.seed, *request.track);
  } catch (const zel_common::Failure& failure) {
    result.failure = failure.message;
    return result;
  }
  std::cout << "{\"num_variables\":" << challenge.num_variables
            << ",\"num_clauses\":" << challenge.clauses.size() << '}' << std::endl;
  result.run = run_solve(request.module, challenge, request.fuel, request.hyperparameters);
  return result;
}

// Everything of the run that grows with the challenge happens in the worker,
// under the time and memory limits. Its output: a line
// {"failure":MESSAGE,"status":S} when the challenge cannot be had; otherwise
// a line with the challenge's size as soon as it is had and, once the call
// has returned, its result and figures.
int solve_in_worker(const SolveRequest& request) {
  const WorkerResult result = solved_within_limits(request);
  Json json = Json::object();
  if (result.failure) {
    json["failure"] = *result.failure;
    // Input that is not DIMACS is a usage error; a generator that fails, a failure.
    json["status"] = request.dimacs ? exit_usage : exit_failure;
  } else {
    json = call_json(result.run);
  }
  std::cout << json.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  return 0;
}

// The object the worker wrote once the call returned, if it wrote one.
std::optional<Json> written_call(const WorkerEnd& end) {
  if (!call_returned(end)) return std::nullopt;
  std::optional<Json> json = worker_line(last_line(end.out), "result");
  if (!json || !json->contains("solved")) return std::nullopt;
  return json;
}

// How the worker ended, as "outcome" and what goes with it: the call's own
// fields when it returned (solved, conflict, error), and otherwise those of
// ended_outcome and the worker's time.
Json outcome_of(const SolveRequest& request, const WorkerEnd& end) {
  if (std::optional<Json> call = written_call(end)) {
    const bool error = (*call)["result"] != "ok";
    Json json = Json::object();
    json[run_field("outcome")] = returned_outcome(error, (*call)["solved"].get<bool>());
    json.update(*call);
    if (error) add_stderr(json, end.err);
    return json;
  }
  Json json =
      ended_outcome(end, "result of its call", {"time_limit", request.time_limit.value_or(0)});
  json[run_field("seconds")] = end.seconds;
  return json;
}

struct Answer {
  std::string_view line; // SATISFIABLE, UNSATISFIABLE or UNKNOWN
  int status;
  std::string reason; // a comment line on how the answer was reached
};

Answer answer_of(const Json& outcome) {
  const std::string kind = outcome["outcome"].get<std::string>();
  if (kind == "solved")
    return {"SATISFIABLE", exit_satisfiable,
            "verified: the last reported assignment satisfies every clause"};
  if (kind == "conflict") {
    if (outcome.value("refuted_by_unit_propagation", false))
      return {"UNSATISFIABLE", exit_unsatisfiable,
              "refuted: unit propagation over the original clauses reaches the empty clause"};
    return {"UNKNOWN", exit_unknown,
            "not verified: " + outcome.value("violation", std::string()) +
                "; unit propagation over the original clauses does not refute them"};
  }
  if (kind == "error") return {"UNKNOWN", exit_failure, "the module returned an error"};
  if (kind == "fuel_exhausted") return {"UNKNOWN", exit_unknown, "the fuel budget ran out"};
  if (kind == "timed_out") return {"UNKNOWN", exit_unknown, "the time limit ran out"};
  if (kind == "memory_exhausted")
    return {"UNKNOWN", exit_unknown,
            outcome.contains("fuel_used")
                ? "the memory budget refused a request of the module"
                : "the memory budget refused the runner's own memory for the challenge"};
  return {"UNKNOWN", exit_failure, outcome.value("message", std::string())};
}

void print_value_lines(std::ostream& out, const std::string& bits) {
  std::string line = "v";
  const auto add = [&](const std::string& token) {
    if (line.size() + 1 + token.size() > value_line_limit) {
      out << line << '\n';
      line = "v";
    }
    line += " " + token;
  };
  for (std::size_t i = 0; i < bits.size(); ++i)
    add((bits[i] == '1' ? "" : "-") + std::to_string(i + 1));
  add("0");
  out << line << '\n';
}

// -w FILE: opened before the solve, so that a path that cannot be written
// is refused before any work (the file is made if it is missing), and
// written after it.
void check_writable(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  if (!file)
    raise_failure("cannot open " + quote_text(path) + " for writing: " + std::strerror(errno));
}

void write_witness_file(const std::string& path, const Json& outcome, const Answer& answer) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << "s " << answer.line << '\n';
  if (answer.status == exit_satisfiable)
    print_value_lines(file, outcome["assignment"].get<std::string>());
  file.close();
  if (!file) raise_failure("cannot write " + quote_text(path));
}

// What the run was asked to do; the challenge's size when the worker got as
// far as having it.
void print_before(std::ostream& out, const SolveRequest& request,
                  const std::optional<ChallengeSize>& size) {
  out << "c zel-run solve\nc module " << printable_text(request.module_path) << '\n';
  for (const auto& [name, value] : request.description)
    out << "c " << name << ' ' << plain_text(value) << '\n';
  if (size)
    out << "c num_variables " << size->num_variables << "\nc num_clauses " << size->num_clauses
        << '\n';
  out << "c fuel_budget " << request.fuel << '\n';
  if (request.time_limit) out << "c time_limit " << plain_text(*request.time_limit) << '\n';
  out << "c memory_limit " << request.memory_limit << '\n';
}

// Each line of `text` (a failure report) after `start`, shown as
// printable_text shows it.
void print_lines(std::ostream& out, std::string_view start, const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    out << start << printable_text(line) << '\n';
}

// Whether the comment lines say `name` already: the time limit among the
// settings before the call, the counters when they are the call's changes
// (as they are in a worker, which starts from zero).
bool said_before(const std::string& name, const Json& outcome) {
  if (name == "time_limit") return true;
  return name == "memory_counters" && outcome.contains("memory") &&
         outcome["memory"] == outcome["memory_counters"];
}

// The outcome's fields as comment lines, in the order and with the names of
// the JSON form, each fact once, then the answer and the assignment.
void print_after(std::ostream& out, const SolveRequest& request, const Json& outcome,
                 const Answer& answer) {
  if (!request.quiet) {
    // The assignment goes in v lines; the rest is said by the reason.
    constexpr std::string_view unprinted[] = {"assignment", "solved", "violation",
                                              "refuted_by_unit_propagation"};
    for (const auto& [name, value] : outcome.items())
      if (std::find(std::begin(unprinted), std::end(unprinted), name) == std::end(unprinted) &&
          !said_before(name, outcome))
        print_lines(out, "c " + name + ' ',
                    value.is_string() ? value.get<std::string>() : plain_text(value));
    out << "c " << answer.reason << '\n';
  }
  out << "s " << answer.line << '\n';
  if (answer.status == exit_satisfiable && request.witness)
    print_value_lines(out, outcome["assignment"].get<std::string>());
}

Json json_of(const SolveRequest& request, const std::optional<ChallengeSize>& size,
             const Json& outcome, const Answer& answer) {
  Json json = Json::object();
  json["answer"] = answer.line;
  if (size) {
    json["num_variables"] = size->num_variables;
    json["num_clauses"] = size->num_clauses;
  }
  for (const auto& [name, value] : request.description)
    json[name] = value;
  json["fuel_budget"] = request.fuel;
  if (request.time_limit) json["time_limit"] = *request.time_limit;
  json["memory_limit"] = request.memory_limit;
  json.update(outcome);
  if (!request.witness) json.erase("assignment");
  return json;
}

// The challenge's size from the worker's first line, if it got that far.
std::optional<ChallengeSize> size_told(const WorkerEnd& end) {
  const std::optional<Json> line =
      worker_line(std::string_view(end.out).substr(0, end.out.find('\n')), "num_clauses");
  if (!line || !(*line)["num_variables"].is_number_unsigned() ||
      !(*line)["num_clauses"].is_number_unsigned())
    return std::nullopt;
  return ChallengeSize{(*line)["num_variables"].get<std::uint64_t>(),
                       (*line)["num_clauses"].get<std::uint64_t>()};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The time the worker has: what is left of the limit since the command
// started.
std::optional<double> time_left(const SolveRequest& request) {
  if (!request.time_limit) return std::nullopt;
  return std::max(*request.time_limit - seconds_since(request.start), 0.0);
}

int solve(const SolveRequest& request) {
  if (request.track) check_instance_fits(*request.track, request.memory_limit);
  // Out before the worker starts, which would otherwise write it again.
  std::cout.flush();
  std::optional<WorkerEnd> end;
  // The worker's object holds the assignment, one character per variable,
  // which its memory limit bounds.
  const std::size_t output_limit =
      request.memory_limit > std::numeric_limits<std::size_t>::max() - default_output_limit
          ? std::numeric_limits<std::size_t>::max()
          : static_cast<std::size_t>(request.memory_limit) + default_output_limit;
  const WorkerOptions workers{1, time_left(request), output_limit};
  const int interrupted = run_workers(
      1, workers, [&](std::size_t) { return solve_in_worker(request); },
      [&](std::size_t, const WorkerEnd& ended) {
        end = ended;
        // A worker that did not return ends against the time since the
        // command started, as the time limit counts.
        end->seconds = seconds_since(request.start);
      },
      [] {});
  if (!end) {
    if (!request.json && !request.quiet) print_before(std::cout, request, std::nullopt);
    report_error("solve", "interrupted");
    std::cout << (request.json ? "{\"answer\":\"UNKNOWN\",\"outcome\":\"interrupted\"}"
                               : "s UNKNOWN")
              << std::endl;
    return 128 + interrupted;
  }
  // The module's failure report, and anything else the worker said there.
  print_lines(std::cerr, "", end->err);
  std::cerr.flush();
  if (call_returned(*end))
    if (const std::optional<Json> failure = worker_line(last_line(end->out), "failure")) {
      report_error("solve", (*failure)["failure"].get<std::string>());
      return (*failure)["status"].get<int>();
    }
  const std::optional<ChallengeSize> size = size_told(*end);
  const Json outcome = outcome_of(request, *end);
  const Answer answer = answer_of(outcome);
  if (request.witness_file) write_witness_file(*request.witness_file, outcome, answer);
  if (request.json) {
    std::cout << json_of(request, size, outcome, answer).dump() << '\n';
  } else {
    if (!request.quiet) print_before(std::cout, request, size);
    print_after(std::cout, request, outcome, answer);
  }
  std::cout.flush();
  if (!std::cout) raise_failure("cannot write to standard output");
  return answer.status;
}

Prepare define_solve(std::vector<Option>& declared) {
  auto options = std::make_shared<SolveOptions>();
  declared.push_back({.names = "FILE",
                      .target = &options->file,
                      .help = "a DIMACS CNF file to solve; - is standard input"});
  declared.push_back({.names = "--dimacs",
                      .target = &options->dimacs,
                      .help = "the same as FILE",
                      .type_name = "FILE"});
  declared.push_back(
      {.names = "-s,--seed",
       .target = &options->seed,
       .help = "the challenge seed: " + std::string(seed_forms) + " (with --track: generated)",
       .type_name = "SEED"});
  declared.push_back(
      {.names = "--track",
       .target = &options->track,
       .help = "num_variables=N,clauses_to_variables_permille=R: generate the challenge",
       .type_name = "TEXT"});
  add_ratio_option(declared, options->ratio);
  declared.push_back({.names = "--nonce",
                      .target = &options->nonce,
                      .help = "with --seed and --track: the challenge of nonce I of a batch",
                      .type_name = "I"});
  add_hyperparameters_option(declared, options->hyperparameters);
  add_module_options(declared, options->module, false);
  declared.push_back(
      {.names = "--fuel",
       .target = &options->fuel,
       .help = "the fuel budget written into __fuel_remaining: digits, or a whole number "
               "such as 1e10 (default 10^10)",
       .type_name = "N"});
  declared.push_back(
      {.names = "-t,--time-limit,--timeout",
       .target = &options->time_limit,
       .help = "end the solve after this much wall-clock time from its start, reading the "
               "input included (default: none)",
       .type_name = "SECONDS"});
  add_memory_limit_option(declared, options->memory_limit);
  declared.push_back({.names = "--json",
                      .target = &options->json,
                      .help = "print one JSON object instead of the SAT-competition form"});
  declared.push_back({.names = "--no-witness",
                      .target = &options->no_witness,
                      .help = "leave out the v lines (and the assignment)"});
  declared.push_back(
      {.names = "-w,--witness-file",
       .target = &options->witness_file,
       .help = "write the answer line and, when satisfiable, the v lines to FILE too",
       .type_name = "FILE"});
  declared.push_back(
      {.names = "-q,--quiet", .target = &options->quiet, .help = "leave out the c lines"});
  return [options]() -> Work {
    auto request = std::make_shared<SolveRequest>();
    request->start = std::chrono::steady_clock::now();
    name_challenge(*options, *request);
    if (options->fuel) request->fuel = convert_argument("fuel", *options->fuel, fuel_from_text);
    if (options->hyperparameters)
      request->hyperparameters =
          convert_argument("hyperparameters", *options->hyperparameters, hyperparameters_from_text);
    if (options->time_limit)
      request->time_limit = convert_argument("time-limit", *options->time_limit, seconds_from_text);
    request->memory_limit = memory_limit_of(options->memory_limit);
    request->json = options->json;
    request->quiet = options->quiet;
    request->witness = !options->no_witness;
    if (options->witness_file)
      request->witness_file =
          convert_argument("witness-file", *options->witness_file, [](const std::string& path) {
            check_writable(path);
            return path;
          });
    LoadedModule loaded = module_of(options->module);
    request->module_path = loaded.path;
    request->module = loaded.module;
    return [request] { return solve(*request); };
  };
}

} // namespace

constinit const Subcommand solve_command{
    "solve", "Solves one challenge with the module and checks the assignment it reports.",
    define_solve, solve_details};

} // namespace zel_host
