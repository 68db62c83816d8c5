// The pieces of a batch: worker processes and how each one's end becomes a
// line, the lines read back, the summary's percentiles, the nonce seeds.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include <gmock/gmock.h>

#include "challenges/failure.h"
#include "host/batch_run.h"
#include "host/batch_summary.h"
#include "host/nonce_seed.h"

using namespace zel_host;
using testing::HasSubstr;
using zel_challenges::Failure;
using zel_challenges::satisfiability::seed_from_hex;
using zel_challenges::satisfiability::to_hex;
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

const BatchSettings settings{seed_from_hex(std::string(64, '0')), {200, 4000}, 1000, std::nullopt};

} // namespace

TEST(Workers, EachEndIsCapturedAndNoneTakesTheCallerDown) {
  const std::string large(1 << 20, 'x'); // more than a pipe holds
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
        zel_challenges::raise_failure("no such challenge");
      default:
        std::fwrite(large.data(), 1, large.size(), stdout);
        return 0;
    }
  };
  std::map<std::size_t, WorkerEnd> ends;
  const int interrupted = run_workers(
      6, {3, 0.5}, task, [&](std::size_t i, const WorkerEnd& end) { ends[i] = end; }, [] {});
  EXPECT_EQ(interrupted, 0);
  ASSERT_EQ(ends.size(), 6u);
  const auto expect_end = [&](std::size_t i, Kind kind, int code, const std::string& out,
                              const std::string& err) {
    EXPECT_EQ(ends[i].kind, kind) << i;
    EXPECT_EQ(ends[i].code, code) << i;
    EXPECT_EQ(ends[i].out, out) << i;
    EXPECT_EQ(ends[i].err, err) << i;
  };
  expect_end(0, Kind::exited, 0, "out", "err");
  expect_end(1, Kind::exited, 3, "", "");
  expect_end(2, Kind::signalled, SIGKILL, "", "");
  expect_end(3, Kind::timed_out, SIGKILL, "", "");
  expect_end(4, Kind::exited, 1, "", "no such challenge\n");
  expect_end(5, Kind::exited, 0, large, "");
  EXPECT_GE(ends[3].seconds, 0.5);
}

TEST(BatchLines, WorkerEndsBecomeOutcomes) {
  const Json written = {{"nonce", 7}, {"outcome", "solved"}, {"fuel_used", 5}};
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
       {{"outcome", "fuel_exhausted"},
        {"runtime_signature", 18446744073709551615u},
        {"verified", false},
        {"seconds", 0.2}}},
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
      {"timed out",
       {Kind::timed_out, SIGKILL, "", "", 2.5},
       {{"outcome", "timed_out"}, {"timeout", 2.0}, {"seconds", 2.5}}},
  };
  for (const auto& c : cases) {
    const Json line = line_of(settings, 7, c.end, 2.0);
    for (const auto& [name, value] : c.expected.items())
      EXPECT_EQ(line.value(name, Json()), value) << c.name << ": " << name;
    if (c.end.code != 0 || c.end.kind != Kind::exited) {
      EXPECT_EQ(line["nonce"], 7) << c.name;
      EXPECT_EQ(line["seed"], to_hex(nonce_seed(settings.seed, 7))) << c.name;
      EXPECT_EQ(line["fuel"], 1000) << c.name;
      EXPECT_EQ(parse_run_line(line.dump()).settings, settings) << c.name;
    }
  }
}

TEST(BatchLines, MalformedLinesAreRefused) {
  const Json good = line_of(settings, 3, {Kind::signalled, SIGSEGV, "", "", 0.1}, std::nullopt);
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
  EXPECT_EQ(failure_of("{\"nonce\":"), "not a JSON text");
  EXPECT_EQ(failure_of("[1]"), "not a JSON object");
  EXPECT_EQ(failure_of(without("nonce")), "no field \"nonce\"");
  EXPECT_EQ(failure_of(with("nonce", -3)), "\"nonce\" is not an unsigned number");
  EXPECT_EQ(failure_of(with("outcome", "won")), "unknown outcome \"won\"");
  EXPECT_THAT(failure_of(with("batch_seed", "00")), HasSubstr("64 hexadecimal digits"));
  EXPECT_THAT(failure_of(with("fuel", "many")), HasSubstr("type must be number"));
  EXPECT_EQ(failure_of(without("seconds")), "no field \"seconds\"");
}

TEST(BatchSummary, NearestRankPercentiles) {
  std::vector<double> ten = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(percentile(ten, 0.5), 5);
  EXPECT_EQ(percentile(ten, 0.9), 9);
  EXPECT_EQ(percentile(ten, 1.0), 10);
  std::vector<double> one = {4};
  EXPECT_EQ(percentile(one, 0.5), 4);
  EXPECT_EQ(percentile(one, 0.9), 4);
  std::vector<double> none;
  EXPECT_EQ(percentile(none, 0.5), std::nullopt);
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
