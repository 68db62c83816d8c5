// The readers of batch lines on any bytes: a file of lines as a resume,
// report, merge and verify read it, and a worker's output as the batch takes
// it. The file reader gives each line's run as the line reader does, or the
// first line's fault named after the file and the line; a last line cut
// short is taken only when a resume may take it. Every value read nests at
// most json_depth_limit deep. A run read is read again the same from its
// JSON, and from the line a batch writes for it (its settings, its file's
// name however odd its bytes); whatever a worker wrote, the batch's line of
// it is a line the batch can read.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "fuzz/fuzz_check.h"
#include "host/batch/batch_run.h"
#include "host/input/json_text.h"

namespace {

using zel_host::Json;
using zel_host::RunLine;

// The file the lines are written to, held in memory and named by a path.
int file = -1;
std::string path;

std::size_t depth_of(const Json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const Json& inner : value)
      deepest = std::max(deepest, depth_of(inner));
  return value.is_structured() ? deepest + 1 : 0;
}

bool same_run(const RunLine& a, const RunLine& b) {
  return a.instance == b.instance && a.settings == b.settings && a.outcome == b.outcome &&
         a.answer == b.answer && a.fuel_used == b.fuel_used && a.seconds == b.seconds;
}

// A run as each reader reads it, or the reader's fault.
struct Read {
  std::optional<RunLine> run;
  std::string fault;
};

Read read_line(std::string_view text) {
  try {
    return {zel_host::parse_run_line(text), ""};
  } catch (const zel_common::Failure& failure) {
    return {std::nullopt, failure.message};
  } catch (const std::exception& error) {
    return {std::nullopt, error.what()};
  }
}

// The checks on one run read: its depth, and its reading again from its own
// JSON and from the line a batch writes for it when it times out.
void check_run(const RunLine& run) {
  ZEL_FUZZ_CHECK(depth_of(run.json) <= zel_host::json_depth_limit);
  const Read again = read_line(run.json.dump());
  ZEL_FUZZ_CHECK(again.run && same_run(*again.run, run));
  zel_host::BatchSettings timed = run.settings;
  timed.time_limit = 1.5;
  const zel_host::WorkerEnd killed{zel_host::WorkerEnd::Kind::timed_out, SIGKILL, "", "", 2.5};
  const Read written = read_line(zel_host::line_of(timed, run.instance, killed).dump());
  ZEL_FUZZ_CHECK(written.run);
  ZEL_FUZZ_CHECK(written.run->instance == run.instance && written.run->settings == timed);
  ZEL_FUZZ_CHECK(written.run->outcome == "timed_out" && written.run->seconds == 2.5);
}

// The file of lines through read_run_file, against its lines one by one:
// blank lines skipped, a line without its newline cut short.
void check_file(std::string_view text, bool cut_allowed) {
  std::optional<zel_host::RunFile> whole;
  std::string fault;
  try {
    whole = zel_host::read_run_file(path, true, cut_allowed);
  } catch (const zel_common::Failure& failure) {
    fault = failure.message;
  }
  std::vector<RunLine> runs;
  std::optional<std::uint64_t> cut_at;
  std::size_t number = 0;
  for (std::size_t start = 0, at = 0; start < text.size(); start = at + 1) {
    at = text.find('\n', start);
    const std::string_view piece = text.substr(start, at - start);
    const std::string where = zel_challenges::satisfiability::quote_text(path) + " line " +
                              std::to_string(++number) + ": ";
    if (at == std::string_view::npos) {
      // The start of a line, cut short: a fault unless a resume takes it.
      if (!whole) {
        ZEL_FUZZ_CHECK(fault.starts_with(where));
        return;
      }
      ZEL_FUZZ_CHECK(cut_allowed);
      cut_at = start;
      break;
    }
    if (piece.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    Read read = read_line(piece);
    if (!read.run) {
      ZEL_FUZZ_CHECK(!whole && fault == where + read.fault);
      return;
    }
    read.run->line = number;
    runs.push_back(std::move(*read.run));
  }
  ZEL_FUZZ_CHECK(whole && whole->lines.size() == runs.size() && whole->cut_at == cut_at);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ZEL_FUZZ_CHECK(same_run(whole->lines[i], runs[i]) && whole->lines[i].line == runs[i].line);
    if (!cut_allowed) check_run(runs[i]);
  }
}

// The text as what a worker wrote: the batch's line of the run, taken from
// the worker or made for a worker that wrote no line, reads as a run.
void check_worker_output(std::string_view text) {
  zel_host::BatchSettings settings;
  settings.seed[0] = 1;
  settings.track = {20, 4000};
  settings.fuel = 1000;
  const zel_host::WorkerEnd end{zel_host::WorkerEnd::Kind::exited, 0, std::string(text), "", 0.5};
  const Json line = zel_host::line_of(settings, zel_host::Instance(3), end);
  const Read read = read_line(line.dump());
  ZEL_FUZZ_CHECK(read.run);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  file = memfd_create("batch_lines", 0);
  ZEL_FUZZ_CHECK(file >= 0);
  path = "/proc/self/fd/" + std::to_string(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ZEL_FUZZ_CHECK(ftruncate(file, 0) == 0);
  ZEL_FUZZ_CHECK(pwrite(file, data, size, 0) == static_cast<ssize_t>(size));
  check_file(text, false);
  check_file(text, true);
  check_worker_output(text);
  return 0;
}
