// Eight host threads call entry_point at once, each on a challenge of its
// own. The module keeps no state of a call but the exported counters, so
// every thread must get the reports and the result that the same call gets
// alone; the fuel used must be the sum of the single calls' costs, the
// signature the start value XOR each call's contribution, and the memory
// counters the sums of the single calls' figures.
#include <atomic>
#include <thread>

#include <gmock/gmock.h>

#include "tests/reliability/reliability_host.h"

using namespace zel_test;

namespace {

constexpr int num_threads = 8;
constexpr std::int64_t budget = std::int64_t{1} << 60;

// A call as one thread makes it: its challenge and optional text, and what
// it got back.
struct ThreadCall {
  Challenge challenge;
  std::optional<std::string> text;
  zel_host::ReportLog log;
  std::string result;
};

// The figures of one call made alone.
struct SingleCall {
  std::vector<std::vector<std::uint8_t>> reports;
  std::string result;
  std::int64_t fuel;
  std::uint64_t signature; // the call's contribution: XOR of its block constants
  std::int64_t total;      // bytes it obtained
};

Challenge generated(std::uint8_t seed_byte, std::uint64_t n, std::uint32_t permille) {
  zel_challenges::satisfiability::Seed seed{};
  seed.fill(seed_byte);
  return Challenge::generate_instance(seed, {n, permille});
}

// Solves of different sizes, with and without a text, and two calls that
// fail (a literal out of range, a text that does not parse), so that the
// failure barrier runs on several threads at once too.
std::vector<ThreadCall> thread_calls() {
  std::vector<ThreadCall> calls;
  for (int i = 0; i < 6; ++i) {
    ThreadCall& call = calls.emplace_back();
    call.challenge = generated(static_cast<std::uint8_t>(i + 1), 100 + 80 * i, 3600);
    if (i % 2 == 0) call.text = R"({"thread": )" + std::to_string(i) + R"(, "note": "\u00e9"})";
  }
  calls.emplace_back().challenge = challenge_of(4, {{1, 2}, {3, 9}});
  ThreadCall& unparsable = calls.emplace_back();
  unparsable.challenge = generated(7, 30, 3000);
  unparsable.text = R"({"a": [1, 2,]})";
  return calls;
}

// call_module sets the fuel budget; on threads it is set once for all.
zel_result call_without_budget(ThreadCall& call) {
  zel_host::ChallengeView view = zel_host::view_of(call.challenge);
  zel_save_solution save = zel_host::recorder(call.log);
  zel_text text = call.text ? zel_host::host_text(*call.text) : zel_text{nullptr, 0};
  return module().entry_point(&view.challenge, &save, text);
}

SingleCall alone(ThreadCall call) {
  *module().fuel_remaining = budget;
  const std::uint64_t signature = *module().runtime_signature;
  const std::int64_t total = *module().total_memory_usage;
  const std::string result = take_result(call_without_budget(call));
  return {call.log.reports, result, budget - *module().fuel_remaining,
          signature ^ *module().runtime_signature, *module().total_memory_usage - total};
}

TEST(Concurrency, EightThreadsGetWhatSingleCallsGet) {
  std::vector<ThreadCall> calls = thread_calls();
  ASSERT_EQ(calls.size(), std::size_t{num_threads});
  // Standard error is captured for the single calls only: a sanitizer's
  // report from the threads must stay visible.
  testing::internal::CaptureStderr();
  // A call before the measured ones, so that nothing done once per process
  // (a static's first initialisation) is part of a single call's figures.
  alone(calls[0]);
  std::vector<SingleCall> singles;
  for (const ThreadCall& call : calls)
    singles.push_back(alone(call));
  const std::string failure_reports = testing::internal::GetCapturedStderr();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<ThreadCall> running = thread_calls();
    const MemoryCounters before = memory_counters();
    const std::uint64_t signature = *module().runtime_signature;
    *module().fuel_remaining = budget;
    std::atomic<int> ready = 0;
    std::vector<std::thread> threads;
    for (ThreadCall& call : running)
      threads.emplace_back([&call, &ready] {
        ready.fetch_add(1);
        while (ready.load() < num_threads) {
        }
        call.result = take_result(call_without_budget(call));
      });
    for (std::thread& thread : threads)
      thread.join();

    std::int64_t fuel = 0, total = 0;
    std::uint64_t contributions = 0;
    for (int i = 0; i < num_threads; ++i) {
      SCOPED_TRACE("thread " + std::to_string(i));
      EXPECT_EQ(running[i].log.reports, singles[i].reports);
      EXPECT_EQ(running[i].result, singles[i].result);
      fuel += singles[i].fuel;
      contributions ^= singles[i].signature;
      total += singles[i].total;
    }
    EXPECT_EQ(*module().fuel_remaining, budget - fuel);
    EXPECT_EQ(*module().runtime_signature, signature ^ contributions);
    EXPECT_EQ(*module().total_memory_usage, before.total + total);
    // Only the texts were given back: the module holds nothing of the calls.
    std::int64_t texts = 0;
    for (const ThreadCall& call : running)
      texts += call.text ? static_cast<std::int64_t>(call.text->size()) : 0;
    EXPECT_EQ(*module().curr_memory_usage, before.current - texts);
  }

  // The single calls really differ and really solve.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(singles[i].result, "");
    ASSERT_EQ(singles[i].reports.size(), 2u);
    EXPECT_TRUE(satisfies(singles[i].reports[1], calls[i].challenge.clauses));
    EXPECT_GT(singles[i].fuel, 0);
  }
  EXPECT_EQ(singles[6].result, "Panic occurred calling solve_challenge");
  EXPECT_EQ(singles[7].result, "Panic occurred calling solve_challenge");
  EXPECT_THAT(failure_reports, testing::HasSubstr("literal 9 names no variable of 4"));
  EXPECT_THAT(failure_reports, testing::HasSubstr("trailing comma"));
}

} // namespace
