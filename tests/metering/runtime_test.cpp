// The metering runtime on its own: what a commit does to the exported
// counters, where the budget runs out, and what is printed then.
#include "metering/runtime.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zel/module.h"

namespace {

void pend(std::int64_t fuel, std::uint64_t signature) {
  __thread_local_fuel_used = fuel;
  __thread_local_runtime_signature = signature;
}

void set_counters(std::int64_t budget, std::uint64_t signature) {
  __fuel_remaining = budget;
  __runtime_signature = signature;
}

// In a death test the exhaustion line, written to standard output, is made
// visible to the matcher by sending standard output to standard error.
void commit_with_output_to_stderr() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  __commit_tls();
}

TEST(Commit, FlushesPendingAmountsIntoTheCountersAndClearsThem) {
  set_counters(100, 0x0f0f);
  pend(30, 0x00ff);
  __commit_tls();
  EXPECT_EQ(__fuel_remaining, 70);
  EXPECT_EQ(__runtime_signature, 0x0ff0u);
  EXPECT_EQ(__thread_local_fuel_used, 0);
  EXPECT_EQ(__thread_local_runtime_signature, 0u);
}

TEST(Commit, WithNothingPendingChangesNothing) {
  set_counters(0, 0x1234);
  pend(0, 0);
  __commit_tls();
  EXPECT_EQ(__fuel_remaining, 0);
  EXPECT_EQ(__runtime_signature, 0x1234u);
}

TEST(Commit, BudgetEqualToThePendingFuelEndsAtZero) {
  set_counters(30, 0);
  pend(30, 7);
  __commit_tls();
  EXPECT_EQ(__fuel_remaining, 0);
  EXPECT_EQ(__runtime_signature, 7u);
}

TEST(Commit, TheSameConstantsTwiceLeaveTheSignatureWhereItWas) {
  set_counters(1000, 0xabcdef);
  for (int run = 0; run < 2; ++run) {
    pend(10, 0x8000000000000001);
    __commit_tls();
  }
  EXPECT_EQ(__runtime_signature, 0xabcdefu);
  EXPECT_EQ(__fuel_remaining, 980);
}

TEST(Commit, ThreadsAddTheirFuelAndXorTheirSignatures) {
  set_counters(1'000'000, 0);
  pend(5, 0x5);
  std::vector<std::thread> threads;
  std::int64_t fuel_sum = 0;
  std::uint64_t signature_xor = 0;
  for (std::uint64_t i = 1; i <= 8; ++i) {
    const auto fuel = static_cast<std::int64_t>(i * 11);
    const std::uint64_t signature = i * 0x0101010101010101;
    fuel_sum += 3 * fuel;
    signature_xor ^= signature; // three times: once in effect
    threads.emplace_back([=] {
      for (int round = 0; round < 3; ++round) {
        pend(fuel, signature);
        __commit_tls();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(__fuel_remaining, 1'000'000 - fuel_sum);
  EXPECT_EQ(__runtime_signature, signature_xor);
  // This thread's accumulators are its own.
  EXPECT_EQ(__thread_local_fuel_used, 5);
  EXPECT_EQ(__thread_local_runtime_signature, 0x5u);
}

TEST(CheckFuel, ChargesTheBudgetDownToZeroWithoutExhausting) {
  set_counters(12, 0);
  __check_fuel(5);
  __check_fuel(7);
  EXPECT_EQ(__fuel_remaining, 0);
  set_counters(INT64_MAX, 0);
  __check_fuel(INT64_MAX);
  EXPECT_EQ(__fuel_remaining, 0);
}

// One unit over: exit 87, and the signature printed is the one before this
// thread's pending constant, as an unsigned number.
TEST(CommitDeathTest, OneUnitOverTheBudgetExitsWithTheSignatureLine) {
  set_counters(29, 0x8000000000000001);
  pend(30, 0xff);
  EXPECT_EXIT(commit_with_output_to_stderr(), testing::ExitedWithCode(87),
              "\nRuntime signature: 9223372036854775809\n");
}

TEST(CommitDeathTest, ABudgetOfZeroExhaustsAtTheFirstCharge) {
  set_counters(0, 42);
  pend(1, 0);
  EXPECT_EXIT(commit_with_output_to_stderr(), testing::ExitedWithCode(87),
              "\nRuntime signature: 42\n");
}

// Also a budget where the subtraction wraps around: a charge that would carry
// it below INT64_MIN exhausts it, through a commit and through a direct check.
TEST(CommitDeathTest, ANegativeBudgetExhaustsAtTheFirstCharge) {
  const struct {
    std::int64_t budget, charge;
  } cases[] = {
      {-5, 1}, {INT64_MIN, 1}, {INT64_MIN + 1, 2}, {INT64_MIN + 5, INT64_MAX}, {-1, INT64_MAX}};
  for (const auto& [budget, charge] : cases) {
    set_counters(budget, 18446744073709551615u);
    pend(charge, 3);
    EXPECT_EXIT(commit_with_output_to_stderr(), testing::ExitedWithCode(87),
                "\nRuntime signature: 18446744073709551615\n")
        << budget << " charged " << charge;
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          __check_fuel(charge);
        },
        testing::ExitedWithCode(87), "\nRuntime signature: 18446744073709551615\n")
        << budget << " checked for " << charge;
  }
}

// A budget that a charge leaves spent stays below zero for whatever runs
// after, also where the subtraction wrapped around (here the exit's own
// handlers read it).
void overspend_from_int64_min_then_commit_while_exiting() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::atexit([] {
    if (__fuel_remaining >= 0) std::_Exit(3);
  });
  pend(INT64_MAX, 0);
  __commit_tls();
}

TEST(CommitDeathTest, AWrappedBudgetStaysSpent) {
  set_counters(INT64_MIN, 4);
  EXPECT_EXIT(overspend_from_int64_min_then_commit_while_exiting(), testing::ExitedWithCode(87),
              "^\nRuntime signature: 4\n$");
}

// Threads that overspend together: one prints the line and ends the
// process, the others wait for that exit. Every thread pends more than the
// whole budget, so each of them finds the budget spent; none of their
// constants reaches the signature (fuel is charged first).
void many_threads_overspend_at_once(int count) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      pend(10, 0x100u << i);
      __commit_tls();
    });
  for (std::thread& thread : threads)
    thread.join();
}

TEST(CommitDeathTest, ManyThreadsOverspendingAtOncePrintOneLineAndExitOnce) {
  set_counters(5, 77);
  EXPECT_EXIT(many_threads_overspend_at_once(16), testing::ExitedWithCode(87),
              "^\nRuntime signature: 77\n$");
}

// A commit on the exiting thread itself (metered code run by the exit, such
// as a static destructor) finds the budget spent and returns, so that the
// exit completes instead of waiting for itself.
void overspend_again_while_exiting() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  std::atexit([] {
    pend(3, 1);
    __commit_tls();
  });
  pend(10, 0);
  __commit_tls();
}

TEST(CommitDeathTest, ACommitDuringTheExitDoesNotStopTheExit) {
  set_counters(5, 9);
  EXPECT_EXIT(overspend_again_while_exiting(), testing::ExitedWithCode(87),
              "^\nRuntime signature: 9\n$");
}

} // namespace
