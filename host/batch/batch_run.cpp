#include "host/batch/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

#include "common/failure.h"
#include "host/input/dimacs.h"
#include "host/input/json_text.h"
#include "host/run/host_allocator.h"
#include "host/run/nonce_seed.h"
#include "host/run/run_fields.h"
#include "host/run/solve_run.h"

namespace zel_host {
namespace {

using namespace zel_challenges::satisfiability;
using zel_common::raise_failure;

Json header_of(const BatchSettings& settings, const Instance& instance) {
  Json line = Json::object();
  if (settings.files) {
    line[run_field("file")] = escaped_bytes(instance.file);
    // Unknown for a run that ended before its worker had read the file.
    line[run_field("file_sha256")] =
        instance.file_sha256.empty() ? Json() : Json(instance.file_sha256);
    line[run_field("seed")] = to_hex(settings.seed);
    if (!instance.folder.empty()) line[run_field("folder")] = escaped_bytes(instance.folder);
  } else {
    line[run_field("nonce")] = instance.nonce;
    line[run_field("seed")] = to_hex(nonce_seed(settings.seed, instance.nonce));
    line[run_field("batch_seed")] = to_hex(settings.seed);
    line[run_field("track")] = to_text(settings.track);
  }
  if (const std::optional<BatchExtent>& extent = settings.extent) {
    if (extent->files) {
      line[run_field("batch_files")] = extent->file_count;
      line[run_field("batch_files_sha256")] = extent->files_sha256;
    } else {
      line[run_field("batch_nonces")] = nonces_text(extent->nonces);
    }
    line[run_field("shard")] = shard_text(extent->shard);
  }
  line[run_field("fuel")] = settings.fuel;
  line[run_field("hyperparameters")] =
      settings.hyperparameters ? Json(*settings.hyperparameters) : Json();
  if (settings.memory_limit) line[run_field("memory_limit")] = *settings.memory_limit;
  if (settings.time_limit) line[run_field("timeout")] = *settings.time_limit;
  line[run_field("module")] = to_json(settings.module);
  return line;
}

// What the worker of a file writes first, once it has read the file and
// hashed its bytes: this and the SHA-256, one line.
constexpr std::string_view hashed_prefix = "file_sha256 ";

// The SHA-256 that `out` starts with, taken off it; "" when it has none (the
// worker ended before it had read the file).
std::string take_hash(std::string& out) {
  constexpr std::size_t length = hashed_prefix.size() + 64 + 1;
  if (out.size() < length || !out.starts_with(hashed_prefix) || out[length - 1] != '\n') return "";
  std::string hash = out.substr(hashed_prefix.size(), 64);
  out.erase(0, length);
  return hash;
}

// The challenge of the DIMACS file `instance` names, and the SHA-256 of the
// bytes it was read from in `instance`. The file is read once, hashed as it
// is read, to its end; a file that is not DIMACS is hashed all the same
// before its fault is raised. Only a regular file is read.
Challenge read_hashed(Instance& instance, const Seed& seed) {
  const InputFile input =
      open_input_file(path_of(instance), {.regular_only = true, .hashed = true});
  try {
    Challenge challenge = read_dimacs(input, seed);
    instance.file_sha256 = input.sha256();
    return challenge;
  } catch (const zel_common::Failure&) {
    instance.file_sha256 = input.sha256();
    throw;
  }
}

// The line the worker wrote, if it is one line of this run that reads back
// as it: a line with a field missing or malformed, or another run's, would
// be recorded and then refused by every reader of the file.
std::optional<Json> written_line(const BatchSettings& settings, const Instance& instance,
                                 const std::string& out) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return std::nullopt;
  try {
    Json line = parse_json_text(out);
    if (!line.is_object() || !line.contains(run_field("outcome"))) return std::nullopt;
    // The worker names the bytes it read: the instance of the line may have
    // a SHA-256 that the batch's does not have yet.
    const RunLine run = run_line_of(line);
    const Instance& of_line = run.instance;
    if (of_line.nonce == instance.nonce && of_line.file == instance.file &&
        of_line.folder == instance.folder && run.settings == settings)
      return line;
  } catch (const zel_common::Failure&) {
  } catch (const Json::exception&) { // a field of another type
  }
  return std::nullopt;
}

// The line's last fields, for a run whose worker did not write its line.
Json finish(Json line, const WorkerEnd& end) {
  line[run_field("verified")] = false;
  line[run_field("seconds")] = end.seconds;
  return line;
}

// What a batch killed while it wrote leaves at the end of its file: the
// start of a line of a run, valid JSON as far as it goes. Only checked, not
// kept: reading and dropping a value is safe at any depth.
bool cut_short_line(std::string_view piece) {
  const auto starts_as = [&](std::string_view start) {
    return piece.substr(0, start.size()) == start.substr(0, piece.size());
  };
  if (!starts_as("{\"nonce\":") && !starts_as("{\"file\":")) return false;
  try {
    (void)Json::parse(piece);
  } catch (const Json::parse_error& error) {
    return error.byte == piece.size() + 1; // it ran out of input, and found no fault before
  } catch (const Json::exception&) {
    return false; // a fault before the end: a number past the range of a double
  }
  return true; // the whole line, only its newline missing
}

} // namespace

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

namespace {

const Json& field(const Json& line, std::string_view name) {
  const auto found = line.find(name);
  if (found == line.end()) raise_failure("no field \"" + std::string(name) + "\"");
  return *found;
}

// A field that must be a whole number from `min` to `max`, refused as the
// options of a batch are: text, a fraction, and a number beyond the range
// (the reader keeps integers past 64 bits as floating point) included.
std::int64_t whole_number(const Json& value, const char* name, std::int64_t min, std::int64_t max) {
  const bool fits = value.is_number_unsigned()
                        ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(max)
                        : value.is_number_integer() && value.get<std::int64_t>() >= min &&
                              value.get<std::int64_t>() <= max;
  if (!fits)
    raise_failure(std::string("\"") + name + "\" is not a whole number from " +
                  std::to_string(min) + " to " + std::to_string(max) + ": " + json_excerpt(value));
  return value.get<std::int64_t>();
}

// A field that must be a number of seconds: at least 0, or above 0 when
// `positive`.
double seconds_field(const Json& value, const char* name, bool positive) {
  if (!value.is_number() || value.get<double>() < 0 || (positive && value.get<double>() == 0))
    raise_failure(std::string("\"") + name + "\" is not a number of seconds " +
                  (positive ? "above 0" : "from 0") + ": " + json_excerpt(value));
  return value.get<double>();
}

// The answer a line gives; a line written before lines said it has it from
// its outcome, a conflict there being one that nothing confirmed.
std::string answer_of_line(const Json& line) {
  const auto answer = line.find(run_field("answer"));
  if (answer == line.end()) {
    const auto refuted = line.find(run_field("refuted_by_unit_propagation"));
    return std::string(answer_of(field(line, run_field("outcome")).get<std::string>(),
                                 refuted != line.end() && *refuted == true));
  }
  if (!answer->is_string() || std::find(std::begin(answer_names), std::end(answer_names),
                                        answer->get<std::string>()) == std::end(answer_names))
    raise_failure("unknown answer " + json_excerpt(*answer));
  return answer->get<std::string>();
}

std::uint64_t unsigned_field(const Json& line, std::string_view name) {
  const Json& value = field(line, name);
  if (!value.is_number_unsigned())
    raise_failure("\"" + std::string(name) + "\" is not an unsigned number");
  return value.get<std::uint64_t>();
}

// The shard and batch a line records, which must hold its run.
BatchExtent extent_of(const Json& line, const Instance& instance, bool files) {
  BatchExtent extent;
  extent.shard = shard_from_text(field(line, run_field("shard")).get<std::string>());
  extent.files = files;
  if (files) {
    extent.file_count = unsigned_field(line, run_field("batch_files"));
    extent.files_sha256 = field(line, run_field("batch_files_sha256")).get<std::string>();
    return extent;
  }
  extent.nonces = nonces_from_text(field(line, run_field("batch_nonces")).get<std::string>());
  if (instance.nonce < extent.nonces.first || instance.nonce >= extent.nonces.end ||
      !extent.shard.holds(instance.nonce))
    raise_failure(name_of(instance) + " is not one of its " + describe(extent));
  return extent;
}

} // namespace

void add_answer(Json& line, bool refuted) {
  if (line.contains(run_field("answer"))) return;
  const std::string outcome = field(line, run_field("outcome")).get<std::string>();
  line[run_field("answer")] = answer_of(outcome, refuted);
  if (outcome != "conflict") return;
  line[run_field("refuted_by_unit_propagation")] = refuted;
  if (refuted) {
    line[run_field("verified")] = true;
    line.erase(run_field("violation"));
  }
}

std::uint64_t BatchSettings::memory_limit_or_default() const {
  return memory_limit.value_or(default_memory_limit());
}

std::string name_of(const Instance& instance) {
  return instance.file.empty() ? "nonce " + std::to_string(instance.nonce)
                               : "file " + quote_text(escaped_bytes(instance.file));
}

std::string path_of(const Instance& instance) {
  const std::filesystem::path file(instance.file);
  if (instance.folder.empty() || file.is_absolute()) return instance.file;
  return (std::filesystem::path(instance.folder) / file).string();
}

std::string key_of(const Instance& instance) {
  if (instance.file.empty()) return name_of(instance);
  std::error_code failed;
  const std::filesystem::path path = std::filesystem::absolute(path_of(instance), failed);
  return "file " + (failed ? path_of(instance) : path.lexically_normal().string());
}

Instance file_instance(const std::string& path) {
  Instance instance;
  instance.file = path;
  std::error_code failed;
  instance.folder = std::filesystem::current_path(failed).string();
  if (failed) raise_failure("cannot tell the current folder: " + failed.message());
  return instance;
}

int solve_in_worker(const Module& module, const BatchSettings& settings, const Instance& instance) {
  Instance read = instance;
  WorkerMemory counted(settings.memory_limit_or_default());
  std::optional<Challenge> challenge;
  std::optional<std::string> fault;
  try {
    if (settings.files) {
      challenge = read_hashed(read, settings.seed);
      // Said at once, so that the line of a run that does not return names
      // the bytes it was given too.
      std::cout << hashed_prefix << read.file_sha256 << std::endl;
    } else {
      challenge =
          Challenge::generate_instance(nonce_seed(settings.seed, instance.nonce), settings.track);
    }
  } catch (const zel_common::Failure& failure) {
    fault = failure.message;
  }
  if (fault) {
    counted.stop();
    Json line = header_of(settings, read);
    line[run_field("answer")] = unknown_answer;
    line[run_field("outcome")] = "error";
    line[run_field("message")] = *fault;
    line[run_field("verified")] = false;
    line[run_field("seconds")] = 0;
    std::cout << line.dump() << '\n';
    return 0;
  }
  const SolveRun run = run_solve(module, *challenge, settings.fuel, settings.hyperparameters);
  counted.stop(); // what follows is the run's line
  Json line = header_of(settings, read);
  const std::string_view outcome = returned_outcome(run.error.has_value(), run.solved());
  line[run_field("answer")] = answer_of(outcome, run.refutes());
  line[run_field("outcome")] = outcome;
  if (run.error) line[run_field("message")] = *run.error;
  // The answer checked by the runner: an assignment that satisfies every
  // clause, or a refutation by its own unit propagation.
  line[run_field("verified")] = run.solved() || run.refutes();
  if (run.refuted) line[run_field("refuted_by_unit_propagation")] = *run.refuted;
  line[run_field("reports")] = run.reports.size();
  line[run_field("solution")] =
      run.reports.empty() ? Json() : Json(to_text(Solution{run.reports.back()}));
  if (run.violation && !run.refutes()) line[run_field("violation")] = *run.violation;
  add_figures(line, run);
  std::cout << line.dump() << '\n';
  return 0;
}

Json line_of(const BatchSettings& settings, const Instance& instance, const WorkerEnd& worker_end) {
  WorkerEnd end = worker_end;
  Instance read = instance;
  if (std::string hash = take_hash(end.out); settings.files && !hash.empty())
    read.file_sha256 = std::move(hash);
  if (call_returned(end))
    if (std::optional<Json> written = written_line(settings, read, end.out)) {
      add_stderr(*written, end.err);
      return *written;
    }
  Json line = header_of(settings, read);
  line[run_field("answer")] = unknown_answer;
  line.update(
      ended_outcome(end, "line of a run", {run_field("timeout"), settings.time_limit.value_or(0)}));
  return finish(std::move(line), end);
}

RunLine parse_run_line(std::string_view text, bool whole) {
  // The one nested value that run_line_of reads.
  static constexpr std::string_view nested_read[] = {run_field("module")};
  return run_line_of(whole ? parse_json_text(text) : parse_json_text(text, nested_read));
}

RunLine run_line_of(Json json) {
  RunLine run;
  run.json = std::move(json);
  if (!run.json.is_object()) raise_failure("not a JSON object");
  run.settings.files = run.json.contains(run_field("file"));
  if (run.settings.files) {
    run.instance.file = unescaped_bytes(field(run.json, run_field("file")).get<std::string>());
    if (const Json& hash = field(run.json, run_field("file_sha256")); !hash.is_null())
      run.instance.file_sha256 = hash.get<std::string>();
    if (const auto folder = run.json.find(run_field("folder")); folder != run.json.end())
      run.instance.folder = unescaped_bytes(folder->get<std::string>());
    run.settings.seed = seed_from_hex(field(run.json, run_field("seed")).get<std::string>());
  } else {
    run.instance.nonce = unsigned_field(run.json, run_field("nonce"));
    run.settings.seed = seed_from_hex(field(run.json, run_field("batch_seed")).get<std::string>());
    run.settings.track = track_from_text(field(run.json, run_field("track")).get<std::string>());
  }
  if (run.json.contains(run_field("shard")))
    run.settings.extent = extent_of(run.json, run.instance, run.settings.files);
  constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
  run.settings.fuel = whole_number(field(run.json, run_field("fuel")), "fuel", 0, most);
  const Json& hyperparameters = field(run.json, run_field("hyperparameters"));
  if (!hyperparameters.is_null()) run.settings.hyperparameters = hyperparameters.get<std::string>();
  if (const auto limit = run.json.find(run_field("memory_limit")); limit != run.json.end()) {
    if (!limit->is_number_unsigned() || limit->get<std::uint64_t>() == 0)
      raise_failure("\"memory_limit\" is not a number of bytes from 1 on");
    run.settings.memory_limit = limit->get<std::uint64_t>();
  }
  run.settings.module = module_from_json(field(run.json, run_field("module")));
  run.outcome = field(run.json, run_field("outcome")).get<std::string>();
  if (std::find(std::begin(outcome_names), std::end(outcome_names), run.outcome) ==
      std::end(outcome_names))
    raise_failure("unknown outcome " + quote_text(run.outcome));
  run.answer = answer_of_line(run.json);
  if (const auto used = run.json.find(run_field("fuel_used")); used != run.json.end())
    run.fuel_used = whole_number(*used, "fuel_used", -most - 1, most);
  run.seconds = seconds_field(field(run.json, run_field("seconds")), "seconds", false);
  if (const auto limit = run.json.find(run_field("timeout")); limit != run.json.end())
    run.settings.time_limit = seconds_field(*limit, "timeout", true);
  return run;
}

LineFile::LineFile(const std::string& file_path, bool regular_only) : path(file_path) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) raise_failure("cannot open " + quote_text(path) + ": " + std::strerror(errno));
  struct stat status {};
  if (regular_only && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
    close(fd);
    raise_failure(quote_text(path) + " is not a regular file");
  }
  if (regular_only) fcntl(fd, F_SETFL, 0);
}

LineFile::~LineFile() {
  close(fd);
}

std::optional<LineFile::Line> LineFile::next() {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start_ + searched_);
    const std::size_t end = newline == std::string::npos ? buffer_.size() : newline;
    if (end - start_ > run_line_limit)
      raise_failure(where(number_ + 1) + "longer than " + std::to_string(run_line_limit) +
                    " bytes");
    if (newline != std::string::npos || (at_end_ && start_ < buffer_.size())) {
      Line line{buffer_.substr(start_, end - start_), ++number_, buffer_offset_ + start_,
                newline != std::string::npos};
      start_ = std::min(end + 1, buffer_.size());
      searched_ = 0;
      return line;
    }
    if (at_end_) return std::nullopt;
    searched_ = buffer_.size() - start_;
    buffer_.erase(0, start_);
    buffer_offset_ += start_;
    start_ = 0;
    // A block at a time, so that a file without newlines cannot fill memory.
    char block[1 << 16];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) < 0 && errno == EINTR) {
    }
    if (got < 0) raise_failure("cannot read " + quote_text(path) + ": " + std::strerror(errno));
    at_end_ = got == 0;
    buffer_.append(block, static_cast<std::size_t>(got));
  }
}

std::string LineFile::bytes_at(std::uint64_t offset, std::size_t length) const {
  std::string bytes(length, '\0');
  for (std::size_t have = 0; have < length;) {
    const ssize_t got =
        pread(fd, bytes.data() + have, length - have, static_cast<off_t>(offset + have));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) raise_failure("cannot read " + quote_text(path) + " again: it has changed");
    have += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string LineFile::where(std::uint64_t number) const {
  return quote_text(path) + " line " + std::to_string(number) + ": ";
}

RunLine parse_run_line_at(const LineFile& file, const LineFile::Line& line, bool whole) {
  try {
    RunLine run = parse_run_line(line.text, whole);
    run.line = line.number;
    return run;
  } catch (const zel_common::Failure& failure) {
    raise_failure(file.where(line.number) + failure.message);
  } catch (const std::exception& error) {
    raise_failure(file.where(line.number) + error.what());
  }
}

RunFile read_run_file(const std::string& path, bool keep_json, bool cut_allowed) {
  LineFile file(path, false);
  RunFile read;
  while (const std::optional<LineFile::Line> line = file.next()) {
    if (!line->ended) {
      if (!cut_allowed || !cut_short_line(line->text))
        raise_failure(file.where(line->number) + "cut short (no newline)");
      read.cut_at = line->offset;
      break;
    }
    if (blank(line->text)) continue;
    read.lines.push_back(parse_run_line_at(file, *line, keep_json));
    if (!keep_json) read.lines.back().json = Json();
  }
  return read;
}

std::vector<RunLine> read_run_lines(const std::string& path, bool keep_json) {
  return read_run_file(path, keep_json, false).lines;
}

} // namespace zel_host
