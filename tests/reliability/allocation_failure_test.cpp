// The host allocator refuses each request of a small solve in turn. Every
// refusal must reach the host's allocation-failure handler with the refused
// size and alignment, which reports it and ends the process with its status;
// the counters must hold the refused request; the reports made before it
// must be whole.
#include <cinttypes>
#include <cstdio>
#include <regex>
#include <string>

#include <gmock/gmock.h>

#include "host/run/host_allocator.h"
#include "tests/reliability/reliability_host.h"

using namespace zel_test;

namespace {

// Example B of the search, with a text whose parse allocates too (an escape
// needs the parser's working buffer).
const Challenge challenge =
    challenge_of(5, {{-2, 1, 3}, {2, 1, 3}, {-1, -2, -3}, {1, -3, 2}, {2, 3, -1}, {-2, -1, -3}});
constexpr std::string_view text = R"({"b": [1, 2.5, "line\n"], "a": {"x": null}})";

// The call whose k-th request of the host allocator is refused (0: none),
// and how many requests it made. The text is a block of the host's, made
// before the count starts.
struct Call {
  zel_result result;
  std::uint64_t requests;
};

Call call_refusing(std::uint64_t k, zel_host::ReportLog& log) {
  *module().fuel_remaining = std::int64_t{1} << 60;
  zel_host::ChallengeView view = zel_host::view_of(challenge);
  zel_save_solution save = zel_host::recorder(log);
  zel_text hyperparameters = zel_host::host_text(text);
  zel_host::refuse_allocation_request(k);
  const zel_result result = module().entry_point(&view.challenge, &save, hyperparameters);
  const std::uint64_t requests = zel_host::allocation_requests();
  zel_host::refuse_allocation_request(0);
  return {result, requests};
}

// What the observer in the child compares with: the reports of the call
// without refusal, the counters when the child's call starts, and the
// child's own reports.
struct Observed {
  std::vector<std::vector<std::uint8_t>> complete_reports;
  MemoryCounters start;
  zel_host::ReportLog log;
};
Observed observed;

bool reports_are_a_prefix_of_the_complete_ones() {
  const auto& made = observed.log.reports;
  const auto& complete = observed.complete_reports;
  return made.size() <= complete.size() && std::equal(made.begin(), made.end(), complete.begin());
}

// Runs in the handler, before its own report: the counters relative to the
// start of the call, and whether the reports so far are whole.
void print_state_at_refusal(std::size_t size, std::size_t alignment) {
  const MemoryCounters now = memory_counters();
  std::fprintf(stderr,
               "observed: size %zu alignment %zu current %" PRId64 " total %" PRId64
               " reports %zu %s\n",
               size, alignment, now.current - observed.start.current,
               now.total - observed.start.total, observed.log.reports.size(),
               reports_are_a_prefix_of_the_complete_ones() ? "whole" : "corrupted");
}

struct Refusal {
  int status = -1;
  std::uint64_t size = 0, alignment = 0; // as the handler reports them
  std::uint64_t observed_size = 0, observed_alignment = 0;
  std::int64_t current = 0, total = 0; // counters since the call started
  std::size_t reports = 0;
  std::string reports_state;
  std::string output;
};

Refusal refuse_in_child(std::uint64_t k) {
  const ChildEnd end = run_in_child([k] {
    zel_host::observe_refusal(print_state_at_refusal);
    observed.start = memory_counters();
    call_refusing(k, observed.log);
  });
  Refusal refusal;
  refusal.status = end.status;
  refusal.output = end.error_output;
  static const std::regex handler(R"(refused (\d+) bytes \(alignment (\d+)\))");
  static const std::regex observer(
      R"(observed: size (\d+) alignment (\d+) current (-?\d+) total (-?\d+) reports (\d+) (\w+))");
  std::smatch match;
  if (std::regex_search(end.error_output, match, handler)) {
    refusal.size = std::stoull(match[1]);
    refusal.alignment = std::stoull(match[2]);
  }
  if (std::regex_search(end.error_output, match, observer)) {
    refusal.observed_size = std::stoull(match[1]);
    refusal.observed_alignment = std::stoull(match[2]);
    refusal.current = std::stoll(match[3]);
    refusal.total = std::stoll(match[4]);
    refusal.reports = std::stoul(match[5]);
    refusal.reports_state = match[6];
  }
  return refusal;
}

TEST(AllocationFailure, EveryRequestOfASolveRefusedInTurn) {
  zel_host::ReportLog complete;
  const std::int64_t before = *module().curr_memory_usage;
  const Call call = call_refusing(0, complete);
  ASSERT_EQ(take_result(call.result), "");
  const std::uint64_t requests = call.requests;
  ASSERT_EQ(complete.reports.size(), 2u);
  EXPECT_EQ(*module().curr_memory_usage, before - static_cast<std::int64_t>(text.size()));
  observed.complete_reports = complete.reports;
  RecordProperty("allocation_requests", static_cast<int>(requests));
  std::printf("the solve makes %" PRIu64 " requests of the host allocator\n", requests);
  ASSERT_GT(requests, 10u);

  // Between two requests the module only releases, which leaves the total
  // alone: so at the k-th refusal the total has grown by what request k
  // adds, the refused one included: its size for an allocation, the growth
  // for a reallocation (which the handler reports by its new size).
  std::int64_t total_before = 0;
  std::size_t reports_before = 0;
  int growths = 0;
  for (std::uint64_t k = 1; k <= requests; ++k) {
    SCOPED_TRACE("refusing request " + std::to_string(k));
    const Refusal refusal = refuse_in_child(k);
    ASSERT_EQ(refusal.status, zel_host::allocation_refused_status) << refusal.output;
    EXPECT_GT(refusal.size, 0u);
    EXPECT_EQ(refusal.alignment & (refusal.alignment - 1), 0u) << "a power of two";
    EXPECT_EQ(refusal.observed_size, refusal.size);
    EXPECT_EQ(refusal.observed_alignment, refusal.alignment);
    const std::int64_t added = refusal.total - total_before;
    if (added != static_cast<std::int64_t>(refusal.size)) {
      EXPECT_GT(added, 0) << "a reallocation that grows";
      EXPECT_LT(added, static_cast<std::int64_t>(refusal.size));
      ++growths;
    }
    EXPECT_GE(refusal.current,
              static_cast<std::int64_t>(refusal.size) - static_cast<std::int64_t>(text.size()));
    EXPECT_LE(refusal.current, refusal.total);
    EXPECT_EQ(refusal.reports_state, "whole");
    EXPECT_GE(refusal.reports, reports_before);
    total_before = refusal.total;
    reports_before = refusal.reports;
  }
  EXPECT_GT(growths, 0) << "the solve grows an occurrence list";

  // One request beyond the last is never made: the call runs as before.
  zel_host::ReportLog again;
  const Call beyond = call_refusing(requests + 1, again);
  EXPECT_EQ(take_result(beyond.result), "");
  EXPECT_EQ(beyond.requests, requests);
  EXPECT_EQ(again.reports, complete.reports);
}

} // namespace
