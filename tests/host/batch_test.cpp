// The pieces of a batch: worker processes and how each one's end becomes a
// line, the lines read back, the summary's percentiles, the nonce seeds.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include <gmock/gmock.h>

#include "common/failure.h"
#include "host/batch/batch_groups.h"
#include "host/batch/batch_merge.h"
#include "host/batch/batch_nonces.h"
#include "host/batch/batch_plot.h"
#include "host/batch/batch_run.h"
#include "host/batch/batch_summary.h"
#include "host/cli/progress.h"
#include "host/run/nonce_seed.h"
#include "host/run/run_fields.h"

using namespace zel_host;
using testing::HasSubstr;
using zel_challenges::satisfiability::seed_from_hex;
using zel_challenges::satisfiability::to_hex;
using zel_common::Failure;
using Kind = WorkerEnd::Kind;

namespace {

std::string failure_of(std::string_view line) {
  try {
    parse_run_line(line);
  } catch (const Failure& failure) {
    return failure.message;
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

const BatchSettings settings{seed_from_hex(std::string(64, '0')),
                             {200, 4000},
                             1000,
                             std::nullopt,
                             {"/lib/vantrel.so", "aarch64", "0.1.0", std::string(64, '5')}};

} // namespace

// Orphans of the workers come to the test, so that it can see how they end.
struct Subreaper {
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// The signal that ended the child `pid`, or -1 if it still runs after five
// seconds.
int end_signal_of(pid_t pid) {
  for (int tries = 0; tries < 5000; ++tries) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// True when the process `pid`, which never ends by itself, has ended within
// five seconds. Orphans come to the test where it can be their subreaper
// (not under qemu, which hands them to init); ended, they are gone or
// zombies.
bool gone(pid_t pid) {
  for (int tries = 0; tries < 5000; ++tries) {
    waitpid(pid, nullptr, WNOHANG);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string state;
    if (!std::getline(stat, state, ')') || !(stat >> state) || state == "Z") return true;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  return false;
}

// Starts a process that sleeps with the caller's standard output and error,
// and writes its number there.
void start_sleeper() {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;)
      pause();
  }
  std::printf("%d\n", pid);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(Workers, EachEndIsCapturedAndNoneTakesTheCallerDown) {
  const Subreaper subreaper;
  constexpr std::size_t limit = 2 << 20;
  const std::string large(1 << 20, 'x'); // more than a pipe holds, less than the limit
  const std::string flood(8 << 20, 'y');
  const auto task = [&](std::size_t i) -> int {
    switch (i) {
      case 0:
        std::printf("out");
        std::fprintf(stderr, "err");
        return 0;
      case 1:
        return 3;
      case 2:
        kill(getpid(), SIGKILL);
        return 0;
      case 3:
        for (;;)
          pause();
      case 4:
        zel_common::raise_failure("no such challenge");
      case 5:
        std::fwrite(large.data(), 1, large.size(), stdout);
        return 0;
      case 6:
        std::fwrite(flood.data(), 1, flood.size(), stdout);
        std::fwrite(flood.data(), 1, flood.size(), stderr);
        return 0;
      case 7: // over time, with a process of its own holding the pipes
        start_sleeper();
        std::fflush(stdout);
        for (;;)
          pause();
      default: // ends, leaving a process that holds the pipes
        start_sleeper();
        return 0;
    }
  };
  std::map<std::size_t, WorkerEnd> ends;
  const int interrupted = run_workers(
      9, {3, 0.5, limit}, task, [&](std::size_t i, const WorkerEnd& end) { ends[i] = end; }, [] {});
  EXPECT_EQ(interrupted, 0);
  ASSERT_EQ(ends.size(), 9u);
  const auto expect_end = [&](std::size_t i, Kind kind, int code, const std::string& out,
                              const std::string& err) {
    EXPECT_EQ(ends[i].kind, kind) << i;
    EXPECT_EQ(ends[i].code, code) << i;
    EXPECT_EQ(ends[i].out, out) << i;
    EXPECT_EQ(ends[i].err, err) << i;
    EXPECT_EQ(ends[i].out_cut, i == 6) << i;
    EXPECT_EQ(ends[i].err_cut, i == 6) << i;
  };
  expect_end(0, Kind::exited, 0, "out", "err");
  expect_end(1, Kind::exited, 3, "", "");
  expect_end(2, Kind::signalled, SIGKILL, "", "");
  expect_end(3, Kind::timed_out, SIGKILL, "", "");
  expect_end(4, Kind::exited, 1, "", "no such challenge\n");
  expect_end(5, Kind::exited, 0, large, "");
  expect_end(6, Kind::exited, 0, flood.substr(0, limit), flood.substr(0, limit));
  EXPECT_GE(ends[3].seconds, 0.5);
  // The processes that held the pipes were killed with their workers'
  // groups, and the ends came without waiting for them.
  for (std::size_t i : {7, 8}) {
    EXPECT_EQ(ends[i].kind, i == 7 ? Kind::timed_out : Kind::exited) << i;
    EXPECT_LT(ends[i].seconds, 3) << i;
    EXPECT_TRUE(gone(std::stoi(ends[i].out))) << i;
  }
}

// A runner killed, ended by a broken pipe or aborted takes its workers, and
// what they started, with it.
TEST(Workers, NoneOutlivesItsRunner) {
  const Subreaper subreaper;
  for (int signal : {SIGKILL, SIGPIPE, SIGABRT}) {
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    const pid_t runner = fork();
    if (runner == 0) {
      close(pids[0]);
      const auto task = [&](std::size_t) {
        std::fflush(stdout);
        dup2(pids[1], STDOUT_FILENO);
        std::printf("%d\n", getpid());
        start_sleeper();
        std::fflush(stdout);
        for (;;)
          pause();
        return 0;
      };
      run_workers(
          2, {2, std::nullopt}, task, [](std::size_t, const WorkerEnd&) {}, [] {});
      _exit(0);
    }
    close(pids[1]);
    std::FILE* written = fdopen(pids[0], "r");
    std::vector<pid_t> started;
    for (int pid; started.size() < 4 && std::fscanf(written, "%d", &pid) == 1;)
      started.push_back(pid);
    std::fclose(written);
    ASSERT_EQ(started.size(), 4u) << signal;
    kill(runner, signal);
    EXPECT_EQ(end_signal_of(runner), signal);
    for (pid_t pid : started)
      EXPECT_TRUE(gone(pid)) << "signal " << signal << ", process " << pid;
  }
}

// A time limit of any size is waited for by sleeping, not by polling in a
// loop (nor by a conversion that overflows).
TEST(Workers, LongTimeoutsAreWaitedForAsleep) {
  for (double timeout : {3e6, 1e300}) {
    const double before = cpu_seconds();
    std::map<std::size_t, WorkerEnd> ends;
    run_workers(
        1, {1, timeout},
        [](std::size_t) {
          usleep(600000);
          return 0;
        },
        [&](std::size_t i, const WorkerEnd& end) { ends[i] = end; }, [] {});
    EXPECT_EQ(ends[0].kind, Kind::exited) << timeout;
    EXPECT_LT(cpu_seconds() - before, 0.2) << timeout;
  }
}

// A reused worker takes task after task while they return 0 and reuse
// says so; each task's output and note are its own, and a task that ends
// the process, hangs or returns another status ends the worker: the next
// task gets a new one.
TEST(Workers, AReusedWorkerServesTasksUntilOneEndsIt) {
  const auto task = [](std::size_t i) -> int {
    std::printf("%d", getpid());
    std::fflush(stdout);
    switch (i) {
      case 0:
        note_for_caller("first");
        std::fprintf(stderr, "e0");
        return 0;
      case 2: // as the module ends a run whose fuel ran out
        note_for_caller("second");
        note_for_caller("last");
        std::exit(87);
      case 4:
        for (;;)
          pause();
      case 6:
        return 3;
      default:
        return 0;
    }
  };
  for (const bool reused : {true, false}) {
    SCOPED_TRACE(reused);
    std::map<std::size_t, WorkerEnd> ends;
    WorkerOptions options{1, 0.5};
    if (reused) options.reuse = [] { return true; };
    EXPECT_EQ(
        run_workers(
            9, options, task, [&](std::size_t i, const WorkerEnd& end) { ends[i] = end; }, [] {}),
        0);
    ASSERT_EQ(ends.size(), 9u);
    const auto pid = [&](std::size_t i) { return ends[i].out; };
    const Kind kinds[] = {Kind::exited, Kind::exited, Kind::exited, Kind::exited, Kind::timed_out,
                          Kind::exited, Kind::exited, Kind::exited, Kind::exited};
    const int codes[] = {0, 0, 87, 0, SIGKILL, 0, 3, 0, 0};
    for (std::size_t i = 0; i < 9; ++i) {
      EXPECT_EQ(ends[i].kind, kinds[i]) << i;
      EXPECT_EQ(ends[i].code, codes[i]) << i;
      EXPECT_EQ(ends[i].err, i == 0 ? "e0" : "") << i;
      EXPECT_EQ(ends[i].note, i == 0 ? "first" : i == 2 ? "last" : "") << i;
      EXPECT_FALSE(pid(i).empty()) << i;
    }
    // Reused: tasks 0 to 2 in one process, 3 and 4, 5 and 6, 7 and 8.
    for (const auto& [i, j] : {std::pair{0, 1}, {1, 2}, {3, 4}, {5, 6}, {7, 8}})
      EXPECT_EQ(pid(i) == pid(j), reused) << i << " and " << j;
    for (const auto& [i, j] : {std::pair{2, 3}, {4, 5}, {6, 7}})
      EXPECT_NE(pid(i), pid(j)) << i << " and " << j;
  }
}

TEST(BatchLines, WorkerEndsBecomeOutcomes) {
  BatchSettings timed = settings; // every line of the batch records its time limit
  timed.time_limit = 2.0;
  // The line of a returned call of nonce 7, as a worker writes it.
  Json written = line_of(timed, {7}, {Kind::signalled, SIGSEGV, "", "", 0.1});
  written.update({{"answer", "SATISFIABLE"}, {"outcome", "solved"}, {"fuel_used", 5}});
  Json of_another_run = written, unreadable = written;
  of_another_run["nonce"] = 8;
  unreadable["batch_seed"] = std::string(76, '0');
  const struct {
    const char* name;
    WorkerEnd end;
    Json expected; // fields the line must hold
  } cases[] = {
      {"returned", {Kind::exited, 0, written.dump() + "\n", "", 0.1}, written},
      {"returned with a report on standard error",
       {Kind::exited, 0, written.dump() + "\n", "a report", 0.1},
       {{"outcome", "solved"}, {"stderr", "a report"}}},
      {"exhausted",
       {Kind::exited, 87, "\nRuntime signature: 18446744073709551615\n", "", 0.2},
       {{"timeout", 2.0},
        {"answer", "UNKNOWN"},
        {"outcome", "fuel_exhausted"},
        {"runtime_signature", 18446744073709551615u},
        {"verified", false},
        {"seconds", 0.2}}},
      {"exhausted in a worker that ran others before",
       {Kind::exited, 87, "\nRuntime signature: 5\n", "", 0.2, false, false, "3"},
       {{"outcome", "fuel_exhausted"}, {"runtime_signature", 6}}},
      {"status 87 without the line",
       {Kind::exited, 87, "", "", 0.2},
       {{"outcome", "crashed"}, {"exit_status", 87}}},
      {"refused allocation",
       {Kind::exited, 89,
        "{\"refused\":{\"size\":8,\"alignment\":8},\"fuel_used\":5,\"memory_counters\":{}}\n",
        "zel-run: the host allocator refused 8 bytes\n", 0.2},
       {{"outcome", "memory_exhausted"},
        {"refused", {{"size", 8}, {"alignment", 8}}},
        {"fuel_used", 5},
        {"memory_counters", Json::object()},
        {"verified", false},
        {"seconds", 0.2}}},
      {"refused allocation without the counters",
       {Kind::exited, 89, "", "zel-run: the host allocator refused 8 bytes\n", 0.2},
       {{"outcome", "memory_exhausted"}, {"refused", nullptr}, {"exit_status", nullptr}}},
      {"signal",
       {Kind::signalled, SIGSEGV, "", "", 0.3},
       {{"outcome", "crashed"}, {"signal", SIGSEGV}}},
      {"no line written",
       {Kind::exited, 0, "{\"outcome\":", "", 0.3},
       {{"outcome", "crashed"}, {"message", "the worker wrote no line of a run"}}},
      {"the line of another run",
       {Kind::exited, 0, of_another_run.dump() + "\n", "", 0.3},
       {{"nonce", 7}, {"outcome", "crashed"}, {"message", "the worker wrote no line of a run"}}},
      {"a line that does not read back",
       {Kind::exited, 0, unreadable.dump() + "\n", "", 0.3},
       {{"outcome", "crashed"}, {"message", "the worker wrote no line of a run"}}},
      {"a line nested past the limit",
       {Kind::exited, 0,
        "{\"outcome\":\"solved\",\"memory\":" + std::string(100000, '[') +
            std::string(100000, ']') + "}\n",
        "", 0.3},
       {{"outcome", "crashed"}, {"message", "the worker wrote no line of a run"}}},
      {"a report that is not UTF-8",
       {Kind::signalled, SIGSEGV, "", "caf\xc3\xa9 \xff\\", 0.3},
       {{"outcome", "crashed"}, {"stderr", "caf\xc3\xa9 \\xff\\"}}},
      {"output past the limit",
       {Kind::exited, 0, written.dump(), "", 0.3, true},
       {{"outcome", "crashed"},
        {"message", "the worker wrote more than " + std::to_string(written.dump().size()) +
                        " bytes on standard output"}}},
      {"timed out",
       {Kind::timed_out, SIGKILL, "", "", 2.5},
       {{"outcome", "timed_out"}, {"timeout", 2.0}, {"seconds", 2.5}}},
  };
  for (const auto& c : cases) {
    const Json line = line_of(timed, {7}, c.end);
    for (const auto& [name, value] : c.expected.items())
      EXPECT_EQ(line.value(name, Json()), value) << c.name << ": " << name;
    // Every field the runner writes is one of the table's.
    for (const auto& [name, value] : line.items())
      EXPECT_TRUE(
          std::ranges::any_of(run_fields, [&](const RunField& f) { return f.name == name; }))
          << c.name << ": " << name;
    if (c.end.code != 0 || c.end.kind != Kind::exited) {
      EXPECT_EQ(line["nonce"], 7) << c.name;
      EXPECT_EQ(line["seed"], to_hex(nonce_seed(settings.seed, 7))) << c.name;
      EXPECT_EQ(line["fuel"], 1000) << c.name;
      EXPECT_EQ(parse_run_line(line.dump()).settings, timed) << c.name;
    }
  }
}

TEST(BatchLines, MalformedLinesAreRefused) {
  const Json good = line_of(settings, {3}, {Kind::signalled, SIGSEGV, "", "", 0.1});
  EXPECT_EQ(failure_of(good.dump()), "");
  const auto with = [&](const char* name, Json value) {
    Json line = good;
    line[name] = value;
    return line.dump();
  };
  const auto without = [&](const char* name) {
    Json line = good;
    line.erase(name);
    return line.dump();
  };
  EXPECT_THAT(failure_of("{\"nonce\":"), HasSubstr("not a JSON text"));
  EXPECT_EQ(
      failure_of(with("memory", Json::parse(std::string(1000, '[') + std::string(1000, ']')))),
      "nested more than 32 deep");
  EXPECT_EQ(failure_of("[1]"), "not a JSON object");
  EXPECT_EQ(failure_of(without("nonce")), "no field \"nonce\"");
  EXPECT_EQ(failure_of(with("nonce", -3)), "\"nonce\" is not an unsigned number");
  for (const Json& limit : {Json(-1), Json(0), Json("1M"), Json(1.5)})
    EXPECT_EQ(failure_of(with("memory_limit", limit)),
              "\"memory_limit\" is not a number of bytes from 1 on")
        << limit;
  // Numbers that do not fit their field are refused, never converted.
  const std::string fuel = "a whole number from 0 to 9223372036854775807";
  const struct {
    const char* field;
    std::string value, expected; // as written, and "is not EXPECTED: VALUE AS READ"
  } misfits[] = {
      {"fuel", "1e300", fuel + ": 1e+300"},
      {"fuel", "99999999999999999999", fuel + ": 1e+20"},
      {"fuel", "9223372036854775808", fuel + ": 9223372036854775808"},
      {"fuel", "-9223372036854775808", fuel + ": -9223372036854775808"},
      {"fuel", "-1", fuel + ": -1"},
      {"fuel", "1.5", fuel + ": 1.5"},
      {"fuel", "\"many\"", fuel + ": \"many\""},
      {"fuel_used", "-1e300",
       "a whole number from -9223372036854775808 to 9223372036854775807: -1e+300"},
      {"seconds", "-1", "a number of seconds from 0: -1"},
      {"seconds", "null", "a number of seconds from 0: null"},
      {"timeout", "0", "a number of seconds above 0: 0"},
  };
  for (const auto& misfit : misfits) {
    std::string line = with(misfit.field, 0);
    const std::string zero = std::string("\"") + misfit.field + "\":0";
    line.replace(line.find(zero), zero.size(),
                 std::string("\"") + misfit.field + "\":" + misfit.value);
    EXPECT_EQ(failure_of(line), std::string("\"") + misfit.field + "\" is not " + misfit.expected)
        << misfit.value;
  }
  EXPECT_EQ(parse_run_line(with("fuel", std::numeric_limits<std::int64_t>::max())).settings.fuel,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(failure_of(with("outcome", "won")), "unknown outcome \"won\"");
  EXPECT_EQ(failure_of(with("answer", "MAYBE")), "unknown answer \"MAYBE\"");
  EXPECT_THAT(failure_of(with("batch_seed", "00")), HasSubstr("64 hexadecimal digits"));
  EXPECT_EQ(failure_of(without("seconds")), "no field \"seconds\"");
  // The shard and range a line records must hold its own nonce.
  const auto in_shard = [&](const char* shard, const char* nonces) {
    Json line = good;
    line["batch_nonces"] = nonces;
    line["shard"] = shard;
    return failure_of(line.dump());
  };
  EXPECT_EQ(in_shard("1/2", "0..10"), "");
  EXPECT_EQ(in_shard("0/2", "0..10"), "nonce 3 is not one of its shard 0/2 of the nonces 0..10");
  EXPECT_EQ(in_shard("1/2", "4..10"), "nonce 3 is not one of its shard 1/2 of the nonces 4..10");
  EXPECT_EQ(in_shard("2/2", "0..10"), "shard 2/2 does not have 0 <= I < K");
  EXPECT_EQ(in_shard("1/2", "0-10"), "expected A..B, found '0-10'");
  EXPECT_EQ(failure_of(with("shard", "1/2")), "no field \"batch_nonces\"");
}

// The shards a merge finds runs missing from, as Slurm's --array takes them.
TEST(BatchMerge, MissingShardsInTheFormOfAnArray) {
  const std::pair<std::vector<std::uint64_t>, std::string> cases[] = {
      {{3}, "3"}, {{1, 2}, "1,2"}, {{1, 2, 3}, "1-3"}, {{0, 2, 3, 4, 7, 9, 10}, "0,2-4,7,9,10"}};
  for (const auto& [indices, list] : cases) {
    std::vector<ShardGap> gaps;
    for (std::uint64_t index : indices)
      gaps.push_back({{index, 16}, 1, 1, {}});
    EXPECT_EQ(array_list(gaps), list);
  }
}

TEST(BatchSummary, NearestRankPercentilesWithUnsolvedRunsPastEveryValue) {
  const std::vector<double> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const struct {
    std::vector<double> solved;
    std::size_t runs;
    double fraction;
    std::optional<double> value; // nothing: past the limit
  } cases[] = {
      {ten, 10, 0.5, 5},  {ten, 10, 0.9, 9}, {ten, 10, 1.0, 10}, {{4}, 1, 0.5, 4},
      {{4}, 1, 0.9, 4},   {ten, 12, 0.5, 6}, {ten, 12, 0.9, {}}, {ten, 20, 0.5, 10},
      {ten, 20, 0.9, {}}, {{}, 3, 0.5, {}},  {ten, 11, 0.9, 10},
  };
  for (const auto& c : cases) {
    const std::optional<Percentile> found = percentile(c.solved, c.runs, c.fraction);
    ASSERT_TRUE(found) << c.runs << " " << c.fraction;
    EXPECT_EQ(found->past_limit, !c.value) << c.runs << " " << c.fraction;
    if (c.value) EXPECT_EQ(found->value, *c.value) << c.runs << " " << c.fraction;
  }
  EXPECT_EQ(percentile({}, 0, 0.5), std::nullopt);
}

RunLine run_line(const char* outcome, std::optional<std::int64_t> fuel, double seconds,
                 std::int64_t budget) {
  RunLine line;
  line.settings = settings;
  line.settings.fuel = budget;
  line.outcome = outcome;
  line.answer = answer_of(outcome, false);
  line.fuel_used = fuel;
  line.seconds = seconds;
  return line;
}

// The line of `name` in `text`, without its newline.
std::string line_named(const std::string& text, const std::string& name) {
  const std::size_t at = ("\n" + text).find("\n" + name + " ");
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// The summary's row of all runs and the cactus plot's key give the same
// percentiles: over all runs, those that did not solve past every value; a
// refuted conflict is solved. The table shows only the outcomes that some
// run had. Files of two budgets have both drawn across.
TEST(BatchSummary, TheTableAndThePlotAgree) {
  std::vector<RunLine> runs;
  for (int i = 1; i <= 7; ++i)
    runs.push_back(run_line("solved", 1000 * i, 0.01 * i, 50000));
  runs.push_back(run_line("conflict", 500, 0.5, 50000)); // refuted by unit propagation
  runs.back().answer = "UNSATISFIABLE";
  runs.push_back(run_line("fuel_exhausted", std::nullopt, 3, 50000));
  runs.push_back(run_line("fuel_exhausted", std::nullopt, 4, 1000000000));
  const std::string table = summary_table(runs);
  EXPECT_THAT(line_named(table, "all"),
              testing::MatchesRegex("all +10 +4000 +past the limit +0.0500 +past the limit"))
      << table;
  EXPECT_THAT(line_named(table, "conflict"),
              testing::MatchesRegex("conflict +1 +500 +500 +0.5000 +0.5000"));
  EXPECT_THAT(line_named(table, "fuel_exhausted"),
              testing::MatchesRegex("fuel_exhausted +2 +- +- +3.0000 +4.0000"));
  EXPECT_THAT(line_named(table, "solved"),
              testing::MatchesRegex("solved +7 +4000 +7000 +0.0400 +0.0700"));
  for (const char* absent : {"error", "memory_exhausted", "crashed", "timed_out"})
    EXPECT_EQ(line_named(table, absent), "") << table;
  EXPECT_THAT(table, HasSubstr("\nsolved 8 of 10: 7 SATISFIABLE, 1 UNSATISFIABLE\n"));
  // (28 500 + 2 x 50 000 + 2 x 10^9) / 10 fuel; no time limit to count the
  // unsolved runs at.
  EXPECT_THAT(table, HasSubstr("\nPAR-2 (unsolved runs at twice their limit): fuel 200M, "
                               "seconds - (not every run had a time limit)\n"));

  const std::string script = cactus_script({{"the runs", runs}});
  EXPECT_THAT(script, HasSubstr("title (label(1).': 8/10 solved (7 SAT, 1 UNSAT), 2 at the limit, "
                                "median 4000, p90 past the limit')"));
  EXPECT_THAT(script, HasSubstr(": 8/10 solved (7 SAT, 1 UNSAT), 2 at the limit, median 0.0500 s, "
                                "p90 past the limit')"));
  EXPECT_THAT(script, HasSubstr("set label 'median 4000' at 5,4e+03"));
  EXPECT_THAT(script, HasSubstr("set label 'median 0.0500 s' at 5,0.05"));
  EXPECT_THAT(script, HasSubstr("set label 'budget 50.0k'"));
  EXPECT_THAT(script, HasSubstr("set label 'budget 1.00G'"));
}

TEST(BatchSummary, FuelReadsInThreeDigits) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {9999, "9999"},      {10000, "10.0k"}, {999499, "999k"},
      {999500, "1.00M"}, {19789500, "19.8M"}, {1e10, "10.0G"},  {9223372036854775807.0, "9.22E"},
  };
  for (const auto& [fuel, text] : cases)
    EXPECT_EQ(fuel_text(fuel), text) << fuel;
  EXPECT_EQ(percentile_text(std::nullopt, false), "-");
  EXPECT_EQ(percentile_text(Percentile{0, true, 3}, true), "past the limit");
  EXPECT_EQ(percentile_text(Percentile{18064890, false, 1}, false), "18.1M");
  EXPECT_EQ(percentile_text(Percentile{0.03741, false, 1}, true), "0.0374");
  EXPECT_EQ(seconds_text(0.0000214), "0.000021");
}

// PAR-2 counts a run that did not solve at twice its budget, and at twice
// its time limit, which every line of a batch with one records.
TEST(BatchSummary, Par2CountsUnsolvedRunsAtTwiceTheirLimit) {
  std::vector<RunLine> runs = {run_line("solved", 1000, 1, 5000),
                               run_line("timed_out", std::nullopt, 10.2, 5000),
                               run_line("fuel_exhausted", std::nullopt, 4, 5000)};
  SolvedFigures figures;
  for (RunLine& run : runs) {
    run.settings.time_limit = 10;
    figures.add(run);
  }
  EXPECT_DOUBLE_EQ(*figures.par2_fuel(), (1000 + 2 * 5000 + 2 * 5000) / 3.0);
  EXPECT_DOUBLE_EQ(*figures.par2_seconds(), (1 + 20 + 20) / 3.0);
  figures.add(run_line("crashed", std::nullopt, 0.1, 5000)); // no time limit
  EXPECT_EQ(figures.par2_seconds(), std::nullopt);
  EXPECT_EQ(SolvedFigures{}.par2_fuel(), std::nullopt);
}

// Groups of what differs, when nothing is asked for, each labelled with it.
TEST(ReportGroups, WhatDiffersByDefault) {
  const auto file_run = [](const std::string& file, std::int64_t budget) {
    RunLine run = run_line("solved", 100, 0.1, budget);
    run.settings.files = true;
    run.instance.file = file;
    return run;
  };
  const struct {
    const char* name;
    std::vector<RunsOfFile> files;
    Grouping grouping;
    std::vector<std::string> labels;
  } cases[] = {
      {"folders of one batch, in their numbers' order",
       {{"all.jsonl",
         {file_run("sat/uf100/a.cnf", 1000), file_run("sat/uf20/a.cnf", 1000),
          file_run("sat/uf50/b.cnf", 1000), file_run("sat/uf20/b.cnf", 1000)}}},
       Grouping::family,
       {"uf20", "uf50", "uf100"}},
      {"folders of the same name",
       {{"all.jsonl", {file_run("a/set/x.cnf", 1000), file_run("b/set/x.cnf", 1000)}}},
       Grouping::family,
       {"a/set", "b/set"}},
      {"a budget per file",
       {{"low.jsonl", {file_run("uf20/a.cnf", 1000)}},
        {"high.jsonl", {file_run("uf20/a.cnf", 2000000000), file_run("uf20/b.cnf", 2000000000)}}},
       Grouping::file,
       {"low.jsonl", "high.jsonl"}},
      {"budgets within a file",
       {{"mixed.jsonl", {file_run("uf20/a.cnf", 1000000000), file_run("uf20/a.cnf", 2000000000)}},
        {"more.jsonl", {file_run("uf20/b.cnf", 1000000000)}}},
       Grouping::settings,
       {"fuel 1.00G", "fuel 2.00G"}},
      {"shards of one batch",
       {{"shard0.jsonl", {file_run("set/uf20/a.cnf", 1000)}},
        {"shard1.jsonl", {file_run("set/uf20/b.cnf", 1000)}}},
       Grouping::settings,
       {"uf20"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_grouping(c.files), c.grouping) << c.name;
    std::vector<std::string> labels;
    for (const RunGroup& group : group_runs(c.files, c.grouping))
      labels.push_back(group.label);
    EXPECT_EQ(labels, c.labels) << c.name;
  }
  // Nonces of two tracks: the family is the track.
  RunLine other = run_line("solved", 100, 0.1, 1000);
  other.settings.track = {300, 4200};
  const std::vector<RunGroup> tracks =
      group_runs({{"n.jsonl", {run_line("solved", 100, 0.1, 1000), other}}}, Grouping::family);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].label, "num_variables=200,clauses_to_variables_permille=4000");
  EXPECT_EQ(tracks[1].label, "num_variables=300,clauses_to_variables_permille=4200");
  EXPECT_THROW(grouping_from_text("folder"), Failure);
}

TEST(ReportGroups, RepeatedRunsAreNamedWithinBounds) {
  std::vector<RunLine> runs;
  for (std::uint64_t nonce = 0; nonce < 13; ++nonce)
    for (int twice = 0; twice < 2; ++twice) {
      runs.push_back(run_line("solved", 100, 0.1, 1000));
      runs.back().instance.nonce = nonce;
    }
  runs.push_back(run_line("solved", 100, 0.1, 2000)); // nonce 0 under another budget
  EXPECT_EQ(repeated_runs(runs), " 0 1 2 3 4 5 6 7 8 9 and 3 more");
  EXPECT_EQ(repeated_runs({runs.back()}), "");
}

// CSV: exact figures, "inf" past the limit, the scores on the row of all
// runs, labels quoted.
TEST(ReportGroups, CsvHoldsTheExactFigures) {
  const std::vector<RunGroup> groups = {{"a,\"b\".jsonl",
                                         {run_line("solved", 12345678, 0.25, 20000000),
                                          run_line("fuel_exhausted", std::nullopt, 3, 20000000)}}};
  EXPECT_EQ(summary_csv(groups),
            "group,row,runs,satisfiable,unsatisfiable,fuel_median,fuel_p90,fuel_par2,"
            "seconds_median,seconds_p90,seconds_par2\n"
            "\"a,\"\"b\"\".jsonl\",solved,1,1,0,12345678,12345678,,0.25,0.25,\n"
            "\"a,\"\"b\"\".jsonl\",fuel_exhausted,1,0,0,,,,3,3,\n"
            "\"a,\"\"b\"\".jsonl\",all,2,1,0,12345678,inf,26172839,0.25,inf,\n");
}

// A group that solved nothing is drawn in the key; a plot in which no group
// solved anything says so in its panels.
TEST(ReportGroups, GroupsWithoutSolvedRunsAreDrawn) {
  const std::vector<RunLine> unsolved = {run_line("fuel_exhausted", std::nullopt, 1, 1000),
                                         run_line("timed_out", std::nullopt, 2, 1000)};
  const std::string some =
      cactus_script({{"solved", {run_line("solved", 100, 0.1, 1000)}}, {"unsolved", unsolved}});
  EXPECT_THAT(some, HasSubstr(", 1/0 with steps lw 2 lc 2 dt 1 title (label(2).': 0/2 solved (0 "
                              "SAT, 0 UNSAT), 2 at the limit, median past the limit"));
  EXPECT_THAT(some, testing::Not(HasSubstr("no run solved")));
  const std::string none = cactus_script({{"unsolved", unsolved}});
  EXPECT_THAT(none, HasSubstr("set label 'no run solved' at graph 0.5, graph 0.75 center"));
  EXPECT_THAT(none, HasSubstr("plot 1/0 with steps"));
}

// The nonces still to run come by arithmetic: the same as listing every
// nonce of the range, for small ranges, and at once for huge ones.
TEST(PendingNonces, TheShardLessTheRecordedWithoutAList) {
  const struct {
    NonceRange range;
    Shard shard;
    std::vector<std::uint64_t> recorded;
  } cases[] = {
      {{0, 10}, {0, 1}, {}},         {{0, 10}, {0, 1}, {0, 9, 4, 4, 12}},    {{3, 3}, {0, 1}, {}},
      {{3, 40}, {2, 7}, {9, 16, 5}}, {{3, 40}, {6, 7}, {6, 13, 20, 27, 34}}, {{5, 6}, {1, 4}, {}},
      {{5, 6}, {2, 4}, {}},          {{0, 100}, {3, 4}, {3, 99, 7, 50}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint64_t> listed;
    for (std::uint64_t nonce = c.range.first; nonce < c.range.end; ++nonce)
      if (c.shard.holds(nonce) &&
          std::find(c.recorded.begin(), c.recorded.end(), nonce) == c.recorded.end())
        listed.push_back(nonce);
    const PendingNonces pending(c.range, c.shard, c.recorded);
    std::vector<std::uint64_t> found;
    for (std::uint64_t i = 0; i < pending.size(); ++i)
      found.push_back(pending.at(i));
    EXPECT_EQ(found, listed) << c.range.first << ".." << c.range.end << " " << c.shard.index << "/"
                             << c.shard.count;
  }
  // One in 10^12 of 0..10^13, two of them recorded; and a shard at the top
  // of the 64-bit range.
  const std::uint64_t trillion = 1'000'000'000'000;
  const PendingNonces sparse({0, 10 * trillion}, {0, trillion}, {3 * trillion, 0, 7});
  ASSERT_EQ(sparse.size(), 8u);
  EXPECT_EQ(sparse.count, 10u);
  EXPECT_EQ(sparse.at(0), trillion);
  EXPECT_EQ(sparse.at(2), 4 * trillion);
  EXPECT_EQ(sparse.at(7), 9 * trillion);
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const PendingNonces high({top - 20, top}, {top - 3, top - 1}, {});
  ASSERT_EQ(high.size(), 1u);
  EXPECT_EQ(high.at(0), top - 3);
  EXPECT_EQ(PendingNonces({top - 2, top}, {top - 3, top - 1}, {}).size(), 0u);
}

// Recorded batches name their challenges by these seeds: they must not change.
TEST(NonceSeed, DerivedSeedsStayAsRecorded) {
  EXPECT_EQ(to_hex(nonce_seed(seed_from_hex(std::string(64, '0')), 0)),
            "b0760890e0b33f3a1d4f422738a5d54b03656007feb59799ee74f359a2d8106f");
  EXPECT_EQ(to_hex(nonce_seed(seed_from_hex(std::string(64, 'f')), 12345)),
            "26d9946402ab6c2b8ba6655d9b3ded669a69904dba6e8044c89e86b080ce2343");
  const auto seed = seed_from_hex(std::string(63, '0') + "1");
  EXPECT_NE(nonce_seed(seed, 1), nonce_seed(seed, 2));
  EXPECT_NE(nonce_seed(seed, 1), nonce_seed(seed_from_hex(std::string(64, '0')), 1));
}

TEST(Progress, CountsEachOutcomeApartAndEstimatesOnceARunEnded) {
  Progress progress;
  progress.total = 10;
  // A refuted conflict is solved, an unconfirmed one is not.
  for (const auto& [outcome, answer] :
       {std::pair{"solved", "SATISFIABLE"}, {"conflict", "UNSATISFIABLE"}, {"conflict", "UNKNOWN"}})
    progress.add(outcome, answer);
  progress.done_before = progress.done; // recorded by an earlier batch
  EXPECT_EQ(progress.line(5),
            "[#######                 ] 3/10  solved 2  exhausted 0  timed out 0  crashed 0  "
            "errors 0  0.0/s  elapsed 0:05  left --:--");
  for (const char* outcome :
       {"fuel_exhausted", "memory_exhausted", "timed_out", "crashed", "error"})
    progress.add(outcome, "UNKNOWN");
  EXPECT_EQ(progress.line(10),
            "[###################     ] 8/10  solved 2  exhausted 2  timed out 1  crashed 1  "
            "errors 1  0.5/s  elapsed 0:10  left 0:04");
  progress.total = 100000;
  EXPECT_EQ(progress.line(3725).substr(progress.line(3725).find("elapsed")),
            "elapsed 1:02:05  left 20692:47:20");
}

// Narrower terminals drop the fields that matter least first; no width
// gets a line that would wrap.
TEST(Progress, FitsTheTerminalsWidth) {
  Progress progress;
  progress.total = 1000;
  for (int i = 0; i < 250; ++i)
    progress.add("solved", "SATISFIABLE");
  progress.add("timed_out", "UNKNOWN");
  const struct {
    std::size_t width;
    std::string line;
  } cases[] = {
      {200, "[######                  ] 251/1000  solved 250  exhausted 0  timed out 1  crashed 0  "
            "errors 0  25.1/s  elapsed 0:10  left 0:29"},
      {94, "[######                  ] 251/1000  solved 250  timed out 1  25.1/s  elapsed 0:10  "
           "left 0:29"},
      {80, "[##        ] 251/1000  solved 250  timed out 1  25.1/s  elapsed 0:10  left 0:29"},
      {70, "251/1000  solved 250  timed out 1  25.1/s  elapsed 0:10  left 0:29"},
      {60, "251/1000  solved 250  timed out 1  elapsed 0:10  left 0:29"},
      {50, "251/1000  solved 250  timed out 1  left 0:29"},
      {40, "251/1000  solved 250  left 0:29"},
      {20, "251/1000  solved 25"},
      {1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(progress.line(10, c.width), c.line);
    EXPECT_LT(progress.line(10, c.width).size(), std::max<std::size_t>(c.width, 1));
  }
}

// Without a terminal: a plain line (no bar, no count that is 0) once each
// interval, however often it is asked for.
TEST(Progress, PlainLinesAtBoundedIntervals) {
  Progress progress;
  progress.total = 4;
  progress.add("solved", "SATISFIABLE");
  const double interval = Progress::plain_interval;
  EXPECT_EQ(progress.plain_line(0), "");
  EXPECT_EQ(progress.plain_line(interval / 2), "");
  EXPECT_EQ(progress.plain_line(interval), "1/4  solved 1  0.1/s  elapsed 0:10  left 0:30");
  EXPECT_EQ(progress.plain_line(interval * 1.5), "");
  EXPECT_NE(progress.plain_line(interval * 3.2), ""); // a long wait: one line,
  EXPECT_EQ(progress.plain_line(interval * 3.9), ""); // and the next an interval on
  EXPECT_NE(progress.plain_line(interval * 4), "");
}
