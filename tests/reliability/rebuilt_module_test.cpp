// Two builds of the same sources, at different paths, meter alike: the same
// start signature, and for the same calls the same fuel, the same signature
// contributions and the same memory figures. Run by rebuild_module.cmake,
// which makes the second build.
#include <cstdlib>

#include <gtest/gtest.h>

#include "host/run/module_loader.h"

namespace {

using zel_challenges::satisfiability::Challenge;

// The fuel, contributions and totals hold one entry per challenge, in the order of challenges().
// The reports of all calls are joined into one list, since a call may report any number of times.
struct Figures {
  std::uint64_t start_signature;
  std::vector<std::int64_t> fuel;
  std::vector<std::uint64_t> contributions;
  std::vector<std::int64_t> totals;
  std::vector<std::vector<std::uint8_t>> reports;
};

std::vector<Challenge> challenges() {
  std::vector<Challenge> list;
  for (std::uint8_t i = 1; i <= 4; ++i) {
    zel_challenges::satisfiability::Seed seed{};
    seed.fill(i);
    list.push_back(Challenge::generate_instance(seed, {std::uint64_t{40} * i, 3500}));
  }
  // Literal 9 names a variable beyond the 4 declared.
  list.push_back(Challenge{{}, 4, {{1, 2}, {3, 9}}}); // a contained failure
  return list;
}

Figures figures_of(const std::string& path) {
  const zel_host::Module module = zel_host::load_module(path);
  Figures figures{*module.runtime_signature, {}, {}, {}, {}};
  // Holds back what the calls write to standard error; the text is dropped after the loop.
  testing::internal::CaptureStderr();
  for (const Challenge& challenge : challenges()) {
    constexpr std::int64_t budget = std::int64_t{1} << 60;
    *module.fuel_remaining = budget;
    // Signature and memory total carry over from call to call, so both are read before the call
    // and only the change is kept: the XOR for the signature, the difference for the total.
    const std::uint64_t signature = *module.runtime_signature;
    const std::int64_t total = *module.total_memory_usage;
    zel_host::ReportLog log;
    zel_host::ChallengeView view = zel_host::view_of(challenge);
    zel_save_solution save = zel_host::recorder(log);
    const zel_result result = module.entry_point(&view.challenge, &save, {nullptr, 0});
    // A failed call still has its figures recorded below, so both builds must also fail alike.
    if (result != 0) zel_host::release_error(result);
    figures.fuel.push_back(budget - *module.fuel_remaining);
    figures.contributions.push_back(signature ^ *module.runtime_signature);
    figures.totals.push_back(*module.total_memory_usage - total);
    figures.reports.insert(figures.reports.end(), log.reports.begin(), log.reports.end());
  }
  testing::internal::GetCapturedStderr();
  return figures;
}

TEST(RebuiltModule, MetersLikeTheFirstBuild) {
  const char* other = std::getenv("ZEL_OTHER_MODULE");
  ASSERT_NE(other, nullptr) << "run through rebuild_module.cmake";
  // With equal paths the module would be compared with itself.
  ASSERT_NE(std::string(other), ZEL_MODULE_PATH);
  const Figures first = figures_of(ZEL_MODULE_PATH);
  const Figures second = figures_of(other);
  EXPECT_EQ(first.start_signature, second.start_signature);
  EXPECT_EQ(first.fuel, second.fuel);
  EXPECT_EQ(first.contributions, second.contributions);
  EXPECT_EQ(first.totals, second.totals);
  EXPECT_EQ(first.reports, second.reports);
  // Equal figures would prove nothing if the meter stood still, so every call, the failing one
  // included, must have used fuel.
  for (std::int64_t fuel : first.fuel)
    EXPECT_GT(fuel, 0);
}

} // namespace
