/*
 * Makes one entry_point call and turns it into a SolveRun: the counters are read on both sides of
 * the call, rebased by as_in_fresh_process, and the last report is checked against the clauses.
 * Two endings do not come back through run_solve. When fuel runs out, exhaustion_signature
 * combines the printed signature with the note sent before the call. When an allocation is
 * refused, write_refusal prints the figures it finds through refusal_watch, and refusal_report
 * parses that line. put_figures supplies the fields both for that line and for add_figures.
 */
#include "host/run/solve_run.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <type_traits>

#include "common/failure.h"
#include "host/input/json_text.h"
#include "host/input/unit_propagation.h"
#include "host/run/host_allocator.h"
#include "host/run/run_fields.h"
#include "host/run/workers.h"

namespace zel_host {
namespace {

namespace fs = std::filesystem;
using zel_common::raise_failure;

constexpr const char* module_file = "libvantrel.so";

fs::path runner_directory() {
  char path[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) raise_failure("cannot find where zel-run is (/proc/self/exe); give --module");
  return fs::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
}

// Literal 0 and those beyond the assignment hold nowhere.
bool literal_holds(std::int32_t literal, const std::vector<std::uint8_t>& assignment) {
  // A negative literal holds when its variable is 0: both comparisons are then false, and so
  // equal.
  const std::uint64_t variable = zel_challenges::satisfiability::variable_of(literal);
  return variable < assignment.size() && (assignment[variable] == 1) == (literal > 0);
}

// Memory figures: changes of the three counters over a call, or their values.
struct MemoryFigures {
  std::int64_t current = 0, peak = 0, total = 0;
};

// The figures of a call from the counters before and after it, in the order
// records hold them: each goes to put(name, value).
template <class Put> void put_figures(const Counters& before, const Counters& after, Put&& put) {
  // Fuel counts down, so this difference is taken the other way round from the memory changes
  // below.
  put(run_field("fuel_used"), before.fuel_remaining - after.fuel_remaining);
  put(run_field("fuel_remaining"), after.fuel_remaining);
  put(run_field("runtime_signature"), after.runtime_signature);
  put(run_field("memory"), MemoryFigures{after.current - before.current, after.peak - before.peak,
                                         after.total - before.total});
  put(run_field("memory_counters"), MemoryFigures{after.current, after.peak, after.total});
}

// A memory figure's three parts, each to put(name, value).
template <class Put> void put_memory(const MemoryFigures& figures, Put&& put) {
  put("current", figures.current);
  put("peak", figures.peak);
  put("total", figures.total);
}

Json memory_json(const MemoryFigures& figures) {
  Json memory = Json::object();
  put_memory(figures, [&](const char* name, std::int64_t value) { memory[name] = value; });
  return memory;
}

// What the refusal observer reports from: the module of the running call
// and the counters before it.
struct RefusalWatch {
  const Module* module = nullptr;
  Counters before;
};
// The observer receives just a size and an alignment, so the running call reaches it through this
// global. A null module means that no call is running.
RefusalWatch refusal_watch;

// A line written into a fixed buffer, piece by piece, as the allocation-failure
// handler must: without allocating.
struct FixedLine {
  char text[1024];
  std::size_t length = 0;
  // Once false it stays false, and length stops growing, so a line with a lost piece is not taken
  // for a whole one.
  bool fits = true;

  [[gnu::format(printf, 2, 3)]] void add(const char* format, ...) {
    std::va_list values;
    va_start(values, format);
    // vsnprintf returns the length the whole piece needs, without the terminating zero. With 10
    // bytes of room, a piece of 9 characters fits and one of 10 is cut, hence the strict
    // comparison below.
    const int added = std::vsnprintf(text + length, sizeof text - length, format, values);
    va_end(values);
    fits = fits && added >= 0 && static_cast<std::size_t>(added) < sizeof text - length;
    if (fits) length += static_cast<std::size_t>(added);
  }
};

// The figures of the watched call at this moment, as the fields of a line.
void put_watched_figures(FixedLine& line) {
  const Module& module = *refusal_watch.module;
  // The earlier reading is rebased against itself, so both sides are on the fresh-process scale
  // before they are subtracted.
  put_figures(as_in_fresh_process(module, refusal_watch.before, refusal_watch.before),
              as_in_fresh_process(module, refusal_watch.before, read_counters(module)),
              [&](std::string_view name, const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                line.add(",\"%.*s\":", static_cast<int>(name.size()), name.data());
                if constexpr (std::is_same_v<Value, MemoryFigures>) {
                  // The first part opens the object and the later ones follow a comma, as in
                  // {"current":1,"peak":2,"total":3}.
                  const char* separator = "{";
                  put_memory(value, [&](const char* part, std::int64_t figure) {
                    line.add("%s\"%s\":%lld", separator, part, static_cast<long long>(figure));
                    separator = ",";
                  });
                  line.add("}");
                } else if constexpr (std::is_signed_v<Value>) {
                  line.add("%lld", static_cast<long long>(value));
                } else {
                  line.add("%llu", static_cast<unsigned long long>(value));
                }
              });
}

// Runs inside the allocation-failure handler, so it allocates nothing.
// Outside a call (the runner reading or checking) only the request is told.
void write_refusal(std::size_t size, std::size_t alignment) {
  FixedLine line;
  constexpr std::string_view refused = run_field("refused");
  line.add("{\"%.*s\":{\"size\":%zu,\"alignment\":%zu}", static_cast<int>(refused.size()),
           refused.data(), size, alignment);
  if (refusal_watch.module != nullptr) put_watched_figures(line);
  line.add("}\n");
  // write bypasses stdio's buffer. Flushing first puts text still buffered ahead of this line,
  // which refusal_report expects to be the last one.
  std::fflush(stdout);
  if (line.fits) [[maybe_unused]]
    const ssize_t written = write(STDOUT_FILENO, line.text, line.length);
}

} // namespace

std::optional<Json> refusal_report(const std::string& out) {
  // The line is the last the process wrote.
  if (out.empty() || out.back() != '\n') return std::nullopt;
  // The search starts before the final newline. In "a\nb\n" it starts at index 2 and finds the
  // newline at index 1, so "b\n" is parsed.
  const std::size_t newline = out.rfind('\n', out.size() - 2);
  // The last line may be ordinary output of the module, so a Failure here means that there is no
  // report, not that reading the run failed.
  try {
    Json json = parse_json_text(out.substr(newline == std::string::npos ? 0 : newline + 1));
    if (json.is_object() && !json.empty() && json.begin().key() == run_field("refused"))
      return json;
  } catch (const zel_common::Failure&) {
  }
  return std::nullopt;
}

WorkerMemory::WorkerMemory(std::uint64_t limit) {
  set_memory_limit(limit);
  // The limit and the observer are in place before counting starts, so the first counted request
  // already meets both.
  observe_refusal(write_refusal);
  count_host_memory(true);
}

void WorkerMemory::stop() {
  // The destructor calls this again after an explicit stop(); the second call just switches
  // counting off once more.
  count_host_memory(false);
}

std::string default_module_path() {
  const fs::path directory = runner_directory();
  // The order matters when both exist: the build tree's module wins over the installed one.
  const fs::path candidates[] = {directory / ".." / "zel-binary" / module_file,
                                 directory / ".." / ZEL_INSTALL_LIBDIR / module_file};
  for (const fs::path& candidate : candidates)
    if (fs::exists(candidate)) return candidate.lexically_normal().string();
  raise_failure("cannot find " + std::string(module_file) + " in " +
                candidates[0].lexically_normal().string() + " or " +
                candidates[1].lexically_normal().string() + "; give --module PATH");
}

std::optional<std::uint64_t> printed_signature(const std::string& out) {
  constexpr std::string_view signature_line = "\nRuntime signature: ";
  // The last occurrence counts, so similar text printed earlier in the output does not hide the
  // final line.
  const std::size_t start = out.rfind(signature_line);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t digits = start + signature_line.size();
  const std::size_t end = out.find('\n', digits);
  if (end == std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(out.data() + digits, out.data() + end, value);
  // The digits must fill the line: no digits, a value beyond 64 bits, or trailing text as in "12x"
  // gives no signature.
  if (digits == end || error != std::errc() || stop != out.data() + end) return std::nullopt;
  return value;
}

// With load.current 100, load.peak 150, before.current 300, now.current 340 and now.peak 420, the
// result has current 140 and peak max(150, 100 + 120) = 220. With signatures 5 at load, 6 before
// and 12 now, it has 12 ^ 6 ^ 5 = 15. When before equals the load state, the signature and the
// usage come out as read.
Counters as_in_fresh_process(const Module& module, const Counters& before, const Counters& now) {
  const Counters& load = module.at_load;
  Counters fresh;
  // Taken as it stands, because run_solve writes the budget anew for each run and nothing of an
  // earlier one remains in it.
  fresh.fuel_remaining = now.fuel_remaining;
  fresh.runtime_signature =
      now.runtime_signature ^ before.runtime_signature ^ load.runtime_signature;
  fresh.current = load.current + (now.current - before.current);
  fresh.total = load.total + (now.total - before.total);
  fresh.peak = std::max(load.peak, load.current + (now.peak - before.current));
  return fresh;
}

std::optional<std::uint64_t> exhaustion_signature(const std::string& out, const std::string& note) {
  const std::optional<std::uint64_t> printed = printed_signature(out);
  std::uint64_t earlier = 0;
  if (!printed) return std::nullopt;
  // An empty note leaves the printed value unchanged. Otherwise the note must be one whole number:
  // note "3" and printed 12 give 15, since run_solve sends before ^ load, such as 6 ^ 5 = 3.
  if (!note.empty()) {
    const auto [end, error] = std::from_chars(note.data(), note.data() + note.size(), earlier);
    if (error != std::errc() || end != note.data() + note.size()) return std::nullopt;
  }
  return *printed ^ earlier;
}

bool ready_for_another_run() {
  return memory_held() == 0;
}

SolveRun run_solve(const Module& module, const Challenge& challenge, std::int64_t fuel,
                   const std::optional<std::string>& hyperparameters) {
  // The log, the view and the save value are locals that must outlive the call, since the module
  // reads the challenge and reports through them while it runs.
  ReportLog log;
  const ChallengeView view = view_of(challenge);
  const zel_save_solution save = recorder(log);
  const zel_text text = hyperparameters ? host_text(*hyperparameters) : zel_text{nullptr, 0};

  SolveRun run;
  *module.fuel_remaining = fuel;
  // The peak only rises, so an earlier run's could hide this one's: from
  // the usage as it stands, it rises with this run alone.
  *module.max_memory_usage = *module.curr_memory_usage;
  // Read after both writes above: fuel_used is measured from the new budget, and the peak in this
  // reading equals the current usage.
  const Counters before = read_counters(module);
  // Sent before the call, because a run that exhausts its fuel ends the process inside entry_point
  // and could not send it afterwards.
  note_for_caller(std::to_string(before.runtime_signature ^ module.at_load.runtime_signature));
  run.before = as_in_fresh_process(module, before, before);
  refusal_watch = {&module, before};
  // The previous observer is kept and put back after the call, so run_solve leaves the caller's
  // choice in force.
  const RefusalObserver outside = observe_refusal(write_refusal);
  const auto start = std::chrono::steady_clock::now();
  const zel_result result = module.entry_point(&view.challenge, &save, text);
  observe_refusal(outside);
  // From here on a refusal, for instance while the report is checked, is told with its request
  // alone.
  refusal_watch = {};
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read before the error is released: its release runs module code too.
  run.after = as_in_fresh_process(module, before, read_counters(module));
  if (result != 0) {
    // The message is taken before the release, which gives up the error value it is read from.
    run.error = escaped_bytes(error_message(result));
    release_error(result);
  }
  run.reports = std::move(log.reports);
  // The last report alone decides, even if an earlier one was correct, and it is checked also when
  // the module returned an error.
  run.violation = run.reports.empty() ? std::optional<std::string>("the module reported nothing")
                                      : violation_of(challenge, run.reports.back());
  // For an error or a solved challenge, refuted stays absent, which refutes() reads as false.
  if (!run.error && !run.solved()) run.refuted = unit_propagation_refutes(challenge);
  return run;
}

std::optional<std::string> violation_of(const Challenge& challenge,
                                        const std::vector<std::uint8_t>& assignment) {
  if (assignment.size() != challenge.num_variables)
    return "the assignment has " + std::to_string(assignment.size()) + " values for " +
           std::to_string(challenge.num_variables) + " variables";
  // literal_holds compares with 1, so a value of 2 would pass as false and satisfy negative
  // literals; such values are rejected before the clauses are checked.
  for (std::size_t variable = 0; variable < assignment.size(); ++variable)
    if (assignment[variable] > 1)
      return "variable " + std::to_string(variable + 1) + " has the value " +
             std::to_string(assignment[variable]);
  for (std::size_t i = 0; i < challenge.clauses.size(); ++i) {
    // A clause without literals keeps this false and is reported as not satisfied.
    bool satisfied = false;
    for (std::int32_t literal : challenge.clauses[i])
      satisfied = satisfied || literal_holds(literal, assignment);
    if (!satisfied) return "clause " + std::to_string(i + 1) + " is not satisfied";
  }
  return std::nullopt;
}

void add_figures(Json& json, const SolveRun& run) {
  put_figures(run.before, run.after, [&](std::string_view name, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, MemoryFigures>)
      json[name] = memory_json(value);
    else
      json[name] = value;
  });
  json[run_field("seconds")] = run.seconds;
}

void add_stderr(Json& json, const std::string& err) {
  // The cut comes before the escaping, so it cannot split an escape sequence.
  if (!err.empty()) json[run_field("stderr")] = escaped_bytes(err.substr(0, stderr_limit));
}

std::string bit_text(const std::vector<std::uint8_t>& assignment) {
  std::string bits(assignment.size(), '0');
  // Any nonzero value becomes '1': the values 0, 1, 1 give "011".
  for (std::size_t i = 0; i < assignment.size(); ++i)
    if (assignment[i] != 0) bits[i] = '1';
  return bits;
}

} // namespace zel_host
