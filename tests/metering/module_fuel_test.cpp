// Fuel and the runtime signature as a host sees them through the loaded
// module: what a call costs, where the budget ends it, what is printed then.
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/module/module_host.h"

using namespace zel_test;

namespace {

// What one call did to the exported counters.
struct Charge {
  std::int64_t fuel;       // fuel used
  std::uint64_t signature; // XOR mixed into __runtime_signature
  bool operator==(const Charge&) const = default;
};

Charge measure(std::int64_t budget, std::uint64_t signature_before) {
  return {budget - *module().fuel_remaining, *module().runtime_signature ^ signature_before};
}

Charge charge_of_call(const Challenge& challenge, std::int64_t budget = ample_fuel) {
  const std::uint64_t before = *module().runtime_signature;
  zel_host::ReportLog log;
  EXPECT_EQ(take_result(call_module_with_budget(budget, challenge, log)), "");
  return measure(budget, before);
}

Challenge generated(std::uint8_t seed_byte) {
  zel_challenges::satisfiability::Seed seed{};
  seed[0] = seed_byte;
  return Challenge::generate_instance(seed, {60, 3000});
}

// Every sign pattern over three variables: the search never ends by itself.
Challenge unsatisfiable() {
  Clauses clauses;
  for (int signs = 0; signs < 8; ++signs)
    clauses.push_back({signs & 1 ? 1 : -1, signs & 2 ? 2 : -2, signs & 4 ? 3 : -3});
  return challenge_of(3, clauses);
}

// In a death test the exhaustion line, written to standard output, is made
// visible to the matcher by sending standard output to standard error.
void call_with_output_to_stderr(std::int64_t budget, const Challenge& challenge) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  zel_host::ReportLog log;
  call_module_with_budget(budget, challenge, log);
}

// Identical calls cost the same fuel and mix the same constants, so two of
// them leave the signature where it was. The same holds for a call on a
// thread that never ran module code: the calling thread's accumulators are
// empty again whenever entry_point has returned, or the first of these calls
// would differ from the later ones.
TEST(ModuleFuel, IdenticalCallsChargeAlikeAndCancelInTheSignature) {
  const Challenge challenge = generated(1);
  const std::uint64_t start = *module().runtime_signature;
  const Charge first = charge_of_call(challenge);
  const Charge second = charge_of_call(challenge);
  EXPECT_GT(first.fuel, 0);
  EXPECT_NE(first.signature, 0u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(*module().runtime_signature, start);

  Charge on_new_thread{};
  std::thread([&] { on_new_thread = charge_of_call(challenge); }).join();
  EXPECT_EQ(on_new_thread, first);
}

TEST(ModuleFuel, ABudgetEqualToTheConsumptionEndsAtZero) {
  const Challenge challenge = generated(2);
  const std::int64_t used = charge_of_call(challenge).fuel;
  EXPECT_EQ(charge_of_call(challenge, used).fuel, used);
  EXPECT_EQ(*module().fuel_remaining, 0);
}

// Host threads calling at once: the budget loses the sum of what each call
// uses alone, the signature gets the XOR of what each mixes alone.
TEST(ModuleFuel, ConcurrentCallsAddUpToTheirSingleRuns) {
  std::vector<Challenge> challenges;
  Charge alone_sum{0, 0};
  for (std::uint8_t seed = 10; seed < 14; ++seed) {
    challenges.push_back(generated(seed));
    const Charge alone = charge_of_call(challenges.back());
    alone_sum.fuel += alone.fuel;
    alone_sum.signature ^= alone.signature;
  }
  const std::uint64_t before = *module().runtime_signature;
  *module().fuel_remaining = ample_fuel;
  std::vector<std::thread> threads;
  std::vector<zel_result> results(challenges.size());
  for (std::size_t i = 0; i < challenges.size(); ++i)
    threads.emplace_back([&, i] {
      zel_host::ReportLog log;
      results[i] = call_entry_point(challenges[i], log);
    });
  for (std::thread& thread : threads)
    thread.join();
  for (zel_result result : results)
    EXPECT_EQ(take_result(result), "");
  EXPECT_EQ(measure(ample_fuel, before), alone_sum);
}

TEST(ModuleFuelDeathTest, OneUnitLessThanTheConsumptionExitsWith87) {
  const Challenge challenge = generated(3);
  const std::int64_t used = charge_of_call(challenge).fuel;
  EXPECT_EXIT(call_with_output_to_stderr(used - 1, challenge), testing::ExitedWithCode(87),
              "^\nRuntime signature: [0-9]+\n$");
}

// With no budget at all the first return that charged anything ends the
// process, before any constant reached the signature: the line shows the
// signature as it was before the call, unsigned. INT64_MIN too, where the
// first charge's subtraction wraps around.
TEST(ModuleFuelDeathTest, ABudgetOfZeroOrBelowExitsAtTheFirstChargeWithTheSignatureBefore) {
  const Challenge challenge = generated(4);
  for (std::int64_t budget : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
    *module().runtime_signature = 0xf00df00df00df00d;
    EXPECT_EXIT(call_with_output_to_stderr(budget, challenge), testing::ExitedWithCode(87),
                "^\nRuntime signature: 17297745686452629517\n$")
        << budget;
  }
}

// The search of an unsatisfiable challenge meets the budget at its periodic
// checkpoint and ends like any overspent run.
TEST(ModuleFuelDeathTest, AnUnsatisfiableSearchEndsByExhaustion) {
  EXPECT_EXIT(call_with_output_to_stderr(10'000'000, unsatisfiable()), testing::ExitedWithCode(87),
              "^\nRuntime signature: [0-9]+\n$");
}

// Sixteen host threads searching at once exhaust one shared budget: exactly
// one line is printed and the process ends once, whatever the other threads
// were doing.
void many_searches_with_output_to_stderr(int count) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  *module().fuel_remaining = 20'000'000;
  const Challenge challenge = unsatisfiable();
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&] {
      zel_host::ReportLog log;
      call_entry_point(challenge, log);
    });
  for (std::thread& thread : threads)
    thread.join();
}

TEST(ModuleFuelDeathTest, ManyThreadsExhaustingTogetherPrintOneLine) {
  EXPECT_EXIT(many_searches_with_output_to_stderr(16), testing::ExitedWithCode(87),
              "^\nRuntime signature: [0-9]+\n$");
}

} // namespace
