#include "host/batch/batch_run.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

#include "common/failure.h"
#include "host/input/dimacs.h"
#include "host/run/host_allocator.h"
#include "host/run/nonce_seed.h"
#include "host/run/solve_run.h"

namespace zel_host {
namespace {

using namespace zel_challenges::satisfiability;
using zel_common::raise_failure;

// The longest line a file of runs may hold: a worker's whole output and more.
constexpr std::size_t line_limit = 2 * default_output_limit;

Json header_of(const BatchSettings& settings, const Instance& instance) {
  Json line = Json::object();
  if (settings.files) {
    line["file"] = instance.file;
    line["file_sha256"] = instance.file_sha256;
    line["seed"] = to_hex(settings.seed);
  } else {
    line["nonce"] = instance.nonce;
    line["seed"] = to_hex(nonce_seed(settings.seed, instance.nonce));
    line["batch_seed"] = to_hex(settings.seed);
    line["track"] = to_text(settings.track);
  }
  line["fuel"] = settings.fuel;
  line["hyperparameters"] = settings.hyperparameters ? Json(*settings.hyperparameters) : Json();
  if (settings.memory_limit) line["memory_limit"] = *settings.memory_limit;
  line["module"] = to_json(settings.module);
  return line;
}

// The line the worker wrote, if it is one line of a run.
std::optional<Json> written_line(const std::string& out) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return std::nullopt;
  Json line = Json::parse(out, nullptr, false);
  if (!line.is_object() || !line.contains("outcome")) return std::nullopt;
  return line;
}

Json crashed(Json line, const WorkerEnd& end, const std::string& message) {
  line["outcome"] = "crashed";
  if (end.kind == WorkerEnd::Kind::signalled)
    line["signal"] = end.code;
  else
    line["exit_status"] = end.code;
  line["message"] = message;
  add_stderr(line, end.err);
  return line;
}

Json finish(Json line, const WorkerEnd& end) {
  line["verified"] = false;
  line["seconds"] = end.seconds;
  return line;
}

// What a batch killed while it wrote leaves at the end of its file: the
// start of a line of a run, valid JSON as far as it goes.
bool cut_short_line(std::string_view piece) {
  const auto starts_as = [&](std::string_view start) {
    return piece.substr(0, start.size()) == start.substr(0, piece.size());
  };
  if (!starts_as("{\"nonce\":") && !starts_as("{\"file\":")) return false;
  try {
    (void)Json::parse(piece);
  } catch (const Json::parse_error& error) {
    return error.byte == piece.size() + 1; // it ran out of input, and found no fault before
  }
  return true; // the whole line, only its newline missing
}

const Json& field(const Json& line, const char* name) {
  const auto found = line.find(name);
  if (found == line.end()) raise_failure(std::string("no field \"") + name + "\"");
  return *found;
}

} // namespace

std::uint64_t BatchSettings::memory_limit_or_default() const {
  return memory_limit.value_or(default_memory_limit());
}

std::string name_of(const Instance& instance) {
  return instance.file.empty() ? "nonce " + std::to_string(instance.nonce)
                               : "file " + quote_text(instance.file);
}

Instance file_instance(const std::string& path) {
  Instance instance;
  instance.file = path;
  instance.file_sha256 = sha256_of_file(path);
  return instance;
}

int solve_in_worker(const Module& module, const BatchSettings& settings, const Instance& instance) {
  set_memory_limit(settings.memory_limit_or_default());
  Json line = header_of(settings, instance);
  std::optional<Challenge> read;
  if (settings.files) try {
      read = read_dimacs_file(instance.file, settings.seed);
    } catch (const zel_common::Failure& failure) {
      line["outcome"] = "error";
      line["message"] = failure.message;
      line["verified"] = false;
      line["seconds"] = 0;
      std::cout << line.dump() << '\n';
      return 0;
    }
  const Challenge challenge =
      read
          ? std::move(*read)
          : Challenge::generate_instance(nonce_seed(settings.seed, instance.nonce), settings.track);
  const SolveRun run = run_solve(module, challenge, settings.fuel, settings.hyperparameters);
  line["outcome"] = run.error ? "error" : run.solved() ? "solved" : "conflict";
  if (run.error) line["message"] = *run.error;
  line["verified"] = run.solved();
  line["reports"] = run.reports.size();
  line["solution"] = run.reports.empty() ? Json() : Json(to_text(Solution{run.reports.back()}));
  if (run.violation) line["violation"] = *run.violation;
  add_figures(line, run);
  std::cout << line.dump() << '\n';
  return 0;
}

Json line_of(const BatchSettings& settings, const Instance& instance, const WorkerEnd& end,
             const std::optional<double>& timeout) {
  Json line = header_of(settings, instance);
  if (end.kind == WorkerEnd::Kind::timed_out) {
    line["outcome"] = "timed_out";
    line["timeout"] = timeout.value_or(0);
    return finish(std::move(line), end);
  }
  if (end.kind == WorkerEnd::Kind::signalled)
    return finish(crashed(std::move(line), end, std::string("signal ") + strsignal(end.code)), end);
  if (end.out_cut)
    return finish(crashed(std::move(line), end,
                          "the worker wrote more than " + std::to_string(end.out.size()) +
                              " bytes on standard output"),
                  end);
  if (end.code == 0) {
    if (std::optional<Json> written = written_line(end.out)) {
      add_stderr(*written, end.err);
      return *written;
    }
    return finish(crashed(std::move(line), end, "the worker wrote no line of a run"), end);
  }
  const std::optional<std::uint64_t> signature = exhaustion_signature(end.out, end.note);
  if (end.code == fuel_exhausted_status && signature) {
    line["outcome"] = "fuel_exhausted";
    line["runtime_signature"] = *signature;
    return finish(std::move(line), end);
  }
  if (end.code == allocation_refused_status) {
    line["outcome"] = "memory_exhausted";
    if (std::optional<Json> report = refusal_report(end.out)) line.update(*report);
    return finish(std::move(line), end);
  }
  return finish(crashed(std::move(line), end,
                        "the worker ended with exit status " + std::to_string(end.code)),
                end);
}

RunLine parse_run_line(std::string_view text) {
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) raise_failure("not a JSON text");
  return run_line_of(std::move(json));
}

RunLine run_line_of(Json json) {
  RunLine run;
  run.json = std::move(json);
  if (!run.json.is_object()) raise_failure("not a JSON object");
  run.settings.files = run.json.contains("file");
  if (run.settings.files) {
    run.instance.file = field(run.json, "file").get<std::string>();
    run.instance.file_sha256 = field(run.json, "file_sha256").get<std::string>();
    run.settings.seed = seed_from_hex(field(run.json, "seed").get<std::string>());
  } else {
    const Json& nonce = field(run.json, "nonce");
    if (!nonce.is_number_unsigned()) raise_failure("\"nonce\" is not an unsigned number");
    run.instance.nonce = nonce.get<std::uint64_t>();
    run.settings.seed = seed_from_hex(field(run.json, "batch_seed").get<std::string>());
    run.settings.track = track_from_text(field(run.json, "track").get<std::string>());
  }
  run.settings.fuel = field(run.json, "fuel").get<std::int64_t>();
  const Json& hyperparameters = field(run.json, "hyperparameters");
  if (!hyperparameters.is_null()) run.settings.hyperparameters = hyperparameters.get<std::string>();
  if (const auto limit = run.json.find("memory_limit"); limit != run.json.end()) {
    if (!limit->is_number_unsigned()) raise_failure("\"memory_limit\" is not an unsigned number");
    run.settings.memory_limit = limit->get<std::uint64_t>();
  }
  run.settings.module = module_from_json(field(run.json, "module"));
  run.outcome = field(run.json, "outcome").get<std::string>();
  if (std::find(std::begin(outcome_names), std::end(outcome_names), run.outcome) ==
      std::end(outcome_names))
    raise_failure("unknown outcome " + quote_text(run.outcome));
  if (run.json.contains("fuel_used")) run.fuel_used = run.json["fuel_used"].get<std::int64_t>();
  run.seconds = field(run.json, "seconds").get<double>();
  if (run.json.contains("timeout")) run.timeout = run.json["timeout"].get<double>();
  return run;
}

RunFile read_run_file(const std::string& path, bool keep_json, bool cut_allowed) {
  std::ifstream file(path, std::ios::binary);
  if (!file) raise_failure("cannot open " + quote_text(path) + ": " + std::strerror(errno));
  RunFile read;
  std::string text, line;
  std::uint64_t start = 0; // of `line` in the file
  std::size_t number = 0;
  const auto take = [&](std::string_view piece, bool ended) {
    const std::string where = quote_text(path) + " line " + std::to_string(++number) + ": ";
    if (!ended) {
      if (!cut_allowed || !cut_short_line(piece)) raise_failure(where + "cut short (no newline)");
      read.cut_at = start;
      return;
    }
    if (piece.find_first_not_of(" \t\r") == std::string_view::npos) return;
    try {
      read.lines.push_back(parse_run_line(piece));
    } catch (const zel_common::Failure& failure) {
      raise_failure(where + failure.message);
    } catch (const std::exception& error) {
      raise_failure(where + error.what());
    }
    if (!keep_json) read.lines.back().json = Json();
  };
  // A block at a time, so that a file without newlines cannot fill memory.
  char block[1 << 16];
  while (file.read(block, sizeof block) || file.gcount() > 0) {
    std::string_view rest(block, static_cast<std::size_t>(file.gcount()));
    for (std::size_t newline; (newline = rest.find('\n')) != std::string_view::npos;) {
      line.append(rest.substr(0, newline));
      take(line, true);
      start += line.size() + 1;
      line.clear();
      rest.remove_prefix(newline + 1);
    }
    if (line.size() + rest.size() > line_limit)
      raise_failure(quote_text(path) + " line " + std::to_string(number + 1) + ": longer than " +
                    std::to_string(line_limit) + " bytes");
    line.append(rest);
  }
  if (file.bad()) raise_failure("cannot read " + quote_text(path));
  if (!line.empty()) take(line, false);
  return read;
}

std::vector<RunLine> read_run_lines(const std::string& path, bool keep_json) {
  return read_run_file(path, keep_json, false).lines;
}

} // namespace zel_host
