// The solver's search against the straightforward reference of
// reference_search.h, on generated, SATLIB and mixed-length instances: after
// every stretch of steps the whole search state must be the same (literal
// order inside the clauses, assignment, counts, the order of the list of
// unsatisfied clauses, positions and stream), and whole searches must end
// in the same state after the same number of steps.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "host/input/dimacs.h"
#include "tests/solver/reference_search.h"
#include "tests/solver/solver_fixture.h"

using namespace solver_test;

namespace {

template <class Prepared> ReferenceSearch reference_of(const Prepared& p) {
  const auto& counts = p.bookkeeping.true_literal_counts;
  return {plain_clauses(p.state.work_clauses),  plain_lists(p.state.pos_occurrences),
          plain_lists(p.state.neg_occurrences), p.state.assignment,
          {counts.begin(), counts.end()},       listed(p.bookkeeping),
          p.bookkeeping.unsat_positions,        p.state.solver_stream};
}

template <class Prepared>
testing::AssertionResult same_search_state(const Prepared& p, const ReferenceSearch& r) {
  const char* differs = nullptr;
  if (!same_stream(p.state.solver_stream, r.stream))
    differs = "the stream";
  else if (listed(p.bookkeeping) != r.unsat_clauses)
    differs = "unsat_clauses";
  else if (p.state.assignment != r.assignment)
    differs = "the assignment";
  else if (!std::ranges::equal(p.bookkeeping.true_literal_counts, r.true_literal_counts))
    differs = "the counts";
  else if (p.bookkeeping.unsat_positions != r.unsat_positions)
    differs = "unsat_positions";
  else if (plain_clauses(p.state.work_clauses) != r.clauses)
    differs = "the literal order of the clauses";
  if (differs == nullptr) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differs << " differs from the reference";
}

// Stretches of 1, 2, 3, 5, 8, ... steps through the counting search, which
// is the module's loop with a counter, until `total` steps or the end.
void expect_same_steps(const Challenge& challenge, std::uint64_t total, const std::string& name) {
  Prepared p = prepared(challenge);
  ReferenceSearch r = reference_of(p);
  std::uint64_t done = 0;
  for (std::uint64_t stretch = 1, next = 2; done < total && !r.unsat_clauses.empty();
       std::swap(stretch, next), next += stretch) {
    const std::uint64_t expected = reference::search(r, stretch);
    ASSERT_EQ(vantrel::search_counting_steps(p.state, p.bookkeeping, stretch), expected) << name;
    done += expected;
    ASSERT_TRUE(same_search_state(p, r)) << name << " after " << done << " steps";
  }
}

// A whole search against the reference's, which must end within
// `max_steps`: first through the counting search, bounded so that a search
// that went astray ends too, then through the module's own loop.
void expect_same_search(const Challenge& challenge, std::uint64_t max_steps,
                        const std::string& name) {
  Prepared counted = prepared(challenge);
  ReferenceSearch r = reference_of(counted);
  const std::uint64_t steps = reference::search(r, max_steps);
  ASSERT_TRUE(r.unsat_clauses.empty()) << name << ": the reference needs over " << max_steps;
  if (steps == 0) return;
  ASSERT_EQ(vantrel::search_counting_steps(counted.state, counted.bookkeeping, steps + 1), steps)
      << name;
  ASSERT_TRUE(same_search_state(counted, r)) << name << " at the end, after " << steps;
  Prepared p = prepared(challenge);
  vantrel::search(p.state, p.bookkeeping);
  EXPECT_TRUE(same_search_state(p, r)) << name << ": the module's loop, after " << steps;
}

Challenge read_instance(const std::filesystem::path& path) {
  std::ifstream file(path);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return zel_host::read_dimacs(text, {static_cast<std::uint8_t>(text.size())});
}

std::filesystem::path satlib_set(const char* name) {
  const std::filesystem::path set = std::filesystem::path(ZEL_SATLIB_DIR) / name;
  EXPECT_TRUE(std::filesystem::is_directory(set))
      << "the SATLIB instances are missing: " << set << " (set ZEL_SATLIB_DIR)";
  return set;
}

// Clauses of 2 to 6 literals, so that the search also meets lengths other
// than three; at this ratio the instances are satisfiable.
Clauses mixed_clauses(std::uint64_t n, std::uint64_t m, std::uint64_t seed) {
  auto stream = zel_challenges::random_streams::seed_stream_from_value(seed);
  auto draw = [&](std::uint64_t below) {
    return zel_challenges::random_streams::next_word(stream) % below;
  };
  Clauses clauses(m);
  for (auto& clause : clauses) {
    clause.resize(2 + draw(5));
    for (std::int32_t& literal : clause)
      literal = static_cast<std::int32_t>(1 + draw(n)) * (draw(2) != 0 ? 1 : -1);
  }
  return clauses;
}

Challenge mixed_lengths(std::uint64_t n, std::uint64_t m, std::uint64_t seed) {
  return challenge_of(n, mixed_clauses(n, m, seed), seed);
}

// The search with 32-bit counts, through to the end, against the
// reference's.
void expect_same_wide_search(const Challenge& challenge, std::uint64_t max_steps,
                             const std::string& name, std::size_t longest_at_least = 2) {
  PreparedWide p = prepared_wide(challenge);
  std::size_t longest = 0;
  for (const auto& clause : p.state.work_clauses)
    longest = std::max(longest, clause.size());
  ASSERT_GE(longest, longest_at_least) << name << ": the simplification shortened the clauses";
  ReferenceSearch r = reference_of(p);
  reference::search(r, max_steps);
  ASSERT_TRUE(r.unsat_clauses.empty()) << name << ": the reference needs over " << max_steps;
  if (p.bookkeeping.unsat_length > 0) vantrel::search(p.state, p.bookkeeping);
  EXPECT_TRUE(same_search_state(p, r)) << name;
}

// mixed_lengths over n variables, with `long_clauses` clauses of 256 to 699
// distinct variables of 700 more added, which no unit of the others can
// shorten.
Challenge with_long_clauses(std::uint64_t n, std::uint64_t m, std::uint64_t long_clauses,
                            std::uint64_t seed) {
  constexpr std::uint64_t more = 700;
  Clauses clauses = mixed_clauses(n, m, seed);
  auto stream = zel_challenges::random_streams::seed_stream_from_value(~seed);
  auto draw = [&](std::uint64_t below) {
    return zel_challenges::random_streams::next_word(stream) % below;
  };
  for (std::uint64_t c = 0; c < long_clauses; ++c) {
    std::vector<std::int32_t> clause(256 + draw(more - 256));
    const std::uint64_t first = draw(more);
    for (std::size_t i = 0; i < clause.size(); ++i)
      clause[i] = static_cast<std::int32_t>(n + 1 + (first + i) % more) * (draw(2) != 0 ? 1 : -1);
    clauses.insert(clauses.begin() + static_cast<std::ptrdiff_t>(draw(m)), std::move(clause));
  }
  return challenge_of(n + more, std::move(clauses), seed);
}

struct Generated {
  std::uint8_t seed;
  std::uint64_t n;
  std::uint32_t permille;
};

} // namespace

TEST(SearchEquivalence, GeneratedInstancesStepByStep) {
  for (const Generated& g :
       {Generated{1, 100, 4000}, Generated{2, 1000, 4000}, Generated{3, 1000, 4200},
        Generated{4, 5000, 4267}, Generated{5, 300, 5000}}) {
    const Challenge challenge = Challenge::generate_instance({g.seed}, {g.n, g.permille});
    expect_same_steps(challenge, 20000,
                      "n = " + std::to_string(g.n) + ", ratio " + std::to_string(g.permille));
  }
}

TEST(SearchEquivalence, GeneratedInstancesWholeSearch) {
  for (const Generated& g : {Generated{6, 50, 4000}, Generated{7, 1000, 4000},
                             Generated{8, 10000, 4000}, Generated{9, 2000, 4100}}) {
    const Challenge challenge = Challenge::generate_instance({g.seed}, {g.n, g.permille});
    expect_same_search(challenge, 100'000'000, "n = " + std::to_string(g.n));
  }
}

TEST(SearchEquivalence, MixedClauseLengths) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    const Challenge challenge = mixed_lengths(400 * seed, 1200 * seed, seed);
    expect_same_steps(challenge, 5000, "mixed lengths, seed " + std::to_string(seed));
    expect_same_search(challenge, 100'000'000, "mixed lengths, seed " + std::to_string(seed));
  }
}

// Every satisfiable SATLIB instance of 100 variables solved the same way,
// and the unsatisfiable ones stepped alike for a while (they never end).
TEST(SearchEquivalence, Satlib) {
  for (const auto& entry : std::filesystem::directory_iterator(satlib_set("uf100-430")))
    expect_same_search(read_instance(entry.path()), 100'000'000, entry.path().filename());
  for (const auto& entry : std::filesystem::directory_iterator(satlib_set("uuf100-430")))
    expect_same_steps(read_instance(entry.path()), 3000, entry.path().filename());
}

// The 32-bit counts step as the rules say, on the lengths the 8-bit counts
// also take and on clauses beyond them.
TEST(SearchEquivalence, WideCounts) {
  for (const Generated& g : {Generated{6, 50, 4000}, Generated{7, 1000, 4000}}) {
    const Challenge challenge = Challenge::generate_instance({g.seed}, {g.n, g.permille});
    expect_same_wide_search(challenge, 100'000'000, "n = " + std::to_string(g.n));
  }
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    expect_same_wide_search(mixed_lengths(400 * seed, 1200 * seed, seed), 100'000'000,
                            "mixed lengths, seed " + std::to_string(seed));
    expect_same_wide_search(with_long_clauses(300 * seed, 1200 * seed, 3 * seed, seed), 100'000'000,
                            "long clauses, seed " + std::to_string(seed), 256);
  }
}
