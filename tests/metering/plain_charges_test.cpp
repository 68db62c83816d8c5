// The shipped module places its charges (counted loops, charges on the
// chords of a spanning tree, constants read from tables); the plain one
// charges every block by itself. On every challenge both must use the same
// fuel and mix the same signature, and report the same assignments.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/input/dimacs.h"
#include "host/run/module_loader.h"

namespace {

using zel_challenges::satisfiability::Challenge;

struct Metered {
  std::int64_t fuel;
  std::uint64_t signature;
  std::vector<std::vector<std::uint8_t>> reports;
  bool operator==(const Metered&) const = default;
};

Metered run(const zel_host::Module& module, const Challenge& challenge) {
  constexpr std::int64_t budget = std::int64_t{1} << 60;
  const std::uint64_t before = *module.runtime_signature;
  *module.fuel_remaining = budget;
  zel_host::ChallengeView view = zel_host::view_of(challenge);
  zel_host::ReportLog log;
  zel_save_solution save = zel_host::recorder(log);
  EXPECT_EQ(module.entry_point(&view.challenge, &save, zel_text{nullptr, 0}), 0);
  return {budget - *module.fuel_remaining, *module.runtime_signature ^ before, log.reports};
}

Challenge satlib(const std::string& path) {
  std::ifstream in(std::string(ZEL_SATLIB_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return zel_host::read_dimacs(text.str());
}

Challenge generated(std::uint8_t seed_byte, std::uint64_t n, std::uint32_t permille) {
  zel_challenges::satisfiability::Seed seed{};
  seed[0] = seed_byte;
  return Challenge::generate_instance(seed, {n, permille});
}

TEST(PlainCharges, PlacedAndPlainChargesMeterAlike) {
  const zel_host::Module placed = zel_host::load_module(ZEL_MODULE_PATH);
  const zel_host::Module plain = zel_host::load_module(ZEL_PLAIN_MODULE_PATH);
  const std::vector<std::pair<std::string, Challenge>> challenges = {
      {"generated n=20", generated(1, 20, 4267)},
      {"generated n=300", generated(2, 300, 4000)},
      {"generated n=1000", generated(3, 1000, 4100)},
      {"generated n=3000", generated(4, 3000, 4000)},
      {"uf20-01", satlib("uf20-91/uf20-01.cnf")},
      {"uf100-01", satlib("uf100-430/uf100-01.cnf")},
      {"uf250-01", satlib("uf250-1065/uf250-01.cnf")},
  };
  for (const auto& [name, challenge] : challenges) {
    const Metered expected = run(plain, challenge);
    EXPECT_GT(expected.fuel, 0) << name;
    EXPECT_EQ(run(placed, challenge), expected) << name;
  }
}

} // namespace
