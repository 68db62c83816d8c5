// One run of a batch: the challenge of one nonce, or of one DIMACS file,
// solved in a worker process, and the JSON line that records how it went.
// A line holds what makes the run again, its outcome and what goes with it;
// host/run/run_fields.h lists its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "challenges/satisfiability/text_forms.h"
#include "host/batch/batch_extent.h"
#include "host/batch/batch_identity.h"
#include "host/run/module_loader.h"
#include "host/run/run_outcome.h"
#include "host/run/workers.h"

namespace zel_host {

using zel_challenges::satisfiability::Json;
using zel_challenges::satisfiability::Seed;
using zel_challenges::satisfiability::Track;

// What every run of a batch shares. A batch of files gives each file's
// challenge the seed; a batch of nonces derives each challenge's seed from
// it and generates the challenge of the track.
struct BatchSettings {
  Seed seed{};
  Track track; // for nonces
  std::int64_t fuel = 0;
  std::optional<std::string> hyperparameters;
  ModuleIdentity module;
  bool files = false;
  // The host allocator's budget in each worker, in bytes. Lines written
  // before it was recorded have none: their runs were made at the default.
  std::optional<std::uint64_t> memory_limit = std::nullopt;
  // The shard and the whole batch. Lines written before they were recorded
  // have none.
  std::optional<BatchExtent> extent = std::nullopt;
  // The wall-clock limit of each run in seconds (the lines' "timeout").
  // Lines written before every line recorded it have it only when they
  // timed out. Not one of the settings that make the same runs: the lines
  // of a batch resumed under another limit stand.
  std::optional<double> time_limit = std::nullopt;
  bool operator==(const BatchSettings&) const = default;
  std::uint64_t memory_limit_or_default() const;
  // The same runs, whichever module makes them.
  bool same_runs(const BatchSettings& other) const {
    return seed == other.seed && track == other.track && files == other.files &&
           fuel == other.fuel && hyperparameters == other.hyperparameters &&
           memory_limit_or_default() == other.memory_limit_or_default();
  }
};

// What one run solves: a nonce's challenge, or a DIMACS file's (named as
// given, with the SHA-256 of the bytes its worker read, once it has, and the
// folder of the batch that named it, which a relative name is read from).
struct Instance {
  std::uint64_t nonce = 0;
  std::string file, file_sha256;
  std::string folder; // absolute; empty in lines made before it was recorded
  Instance() = default;
  Instance(std::uint64_t nonce_of_batch) : nonce(nonce_of_batch) {} // a nonce names its run
  bool operator==(const Instance&) const = default;
};
// "nonce 7" or "file \"uf20-01.cnf\"", for messages.
std::string name_of(const Instance& instance);

// The path a file's instance is opened by: `file` in `folder` when it is
// relative, else `file` (relative to the current folder for lines without a
// folder, as before folders were recorded).
std::string path_of(const Instance& instance);
// What tells two runs apart in one batch: the nonce, or the path the file is
// opened by (absolute).
std::string key_of(const Instance& instance);

// The instance of the DIMACS file at `path`, named from the current folder
// (its bytes are hashed by the worker that reads them).
Instance file_instance(const std::string& path);

// Runs inside the worker: sets the worker's memory limit (for the module and
// the worker's own memory: reading the file included), solves the challenge
// of `instance` and writes its line on standard output. Fuel exhaustion ends
// the worker with status 87, a refused request with 89. A file is read once,
// only if it is a regular file, and hashed as it is read: the worker says its
// SHA-256 before the solve, so that every line of the run names the bytes
// solved. A file that is not DIMACS is a run with the outcome error.
int solve_in_worker(const Module& module, const BatchSettings& settings, const Instance& instance);

// The line of a run from how its worker ended. A file's SHA-256 is the one
// its worker said it read, or else the one `instance` holds (none, for a
// run being made: then the line holds null).
Json line_of(const BatchSettings& settings, const Instance& instance, const WorkerEnd& end);

// A line read back, checked, with the fields that a batch, its report and
// its verification look at.
struct RunLine {
  Instance instance;
  BatchSettings settings;
  std::string outcome;
  std::string answer; // SATISFIABLE, UNSATISFIABLE or UNKNOWN
  bool solved() const { return definite(answer); }
  std::optional<std::int64_t> fuel_used;
  double seconds = 0;
  Json json;            // the whole line, when kept
  std::size_t line = 0; // its number in its file, from 1
};

// Brings a line written before lines said their answer to the form a run
// writes now: the answer, and for a conflict whether unit propagation
// refutes it (a matter of the instance alone, which `refuted` tells); a
// refuted conflict verified, without the violation of the module's last
// report. A line that has its answer is left as it is.
void add_answer(Json& line, bool refuted);

// The longest line a file of runs may hold: a worker's whole output and more.
constexpr std::size_t run_line_limit = 2 * default_output_limit;

// A file of runs read a line at a time, in the memory of one line.
struct LineFile {
  struct Line {
    std::string text; // without its newline
    std::uint64_t number = 0, offset = 0;
    bool ended = true; // false for a last line without its newline
  };
  std::string path;
  int fd = -1;

  // A file that cannot be opened is a failure naming it; so is, with
  // `regular_only`, anything but a regular file (refused, not waited on).
  LineFile(const std::string& path, bool regular_only);
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  ~LineFile();

  // The next line, or nothing at the end. A line longer than
  // run_line_limit is a failure naming the file and the line.
  std::optional<Line> next();
  // The `length` bytes at `offset` (of a regular file), read again.
  std::string bytes_at(std::uint64_t offset, std::size_t length) const;
  // "\"PATH\" line N: ", the start of a message about line N.
  std::string where(std::uint64_t number) const;

private:
  std::string buffer_;              // read and not yet returned, from start_
  std::size_t start_ = 0;           // in buffer_
  std::size_t searched_ = 0;        // bytes from start_ known to hold no newline
  std::uint64_t buffer_offset_ = 0; // of buffer_'s first byte in the file
  std::uint64_t number_ = 0;
  bool at_end_ = false;
};

// The lines of a file, blank lines skipped. A malformed or overlong line,
// or a last line without its newline (a write cut short), is a failure
// naming the file and the line number. Each line's JSON is kept only when
// asked for: the other fields are all that a summary needs, at a fraction of
// the memory.
std::vector<RunLine> read_run_lines(const std::string& path, bool keep_json = false);

// The same, except that with `cut_allowed` a last line without its newline
// is accepted when it is what a batch killed while writing leaves (the start
// of a line of a run): its offset is then `cut_at`.
struct RunFile {
  std::vector<RunLine> lines;
  std::optional<std::uint64_t> cut_at;
};
RunFile read_run_file(const std::string& path, bool keep_json, bool cut_allowed);
// Not `whole`, the line's nested values other than the module are checked
// but left out of its JSON: all that run_line_of reads, at a fraction of
// the memory and the time for a line that holds large values.
RunLine parse_run_line(std::string_view text, bool whole = true);
// The same for a line of `file`: a failure names the file and the line.
RunLine parse_run_line_at(const LineFile& file, const LineFile::Line& line, bool whole);
// A line of only blanks, which files of runs may hold between lines.
bool blank(std::string_view line);
RunLine run_line_of(Json json);

} // namespace zel_host
