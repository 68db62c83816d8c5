// Whole solves through solve_challenge, observed as the host observes them:
// the reports and the result.
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/failure.h"
#include "host/input/dimacs.h"
#include "tests/common/worked_examples.h"
#include "tests/solver/solver_fixture.h"
#include "zel-algorithms/src/satisfiability/vantrel/mod.h"

using namespace solver_test;
using testing::HasSubstr;
using zel_algorithms::HyperparameterMap;
using zel_common::Failure;
using Reports = std::vector<std::vector<std::uint8_t>>;

namespace {

// Runs complete solves with a callback that records each reported assignment, then judges them by
// the reports, the result and anything thrown. Most tests go through a helper that returns a fresh
// log with the result; those that expect an exception or bring their own callback call the solver
// more directly. Small worked examples are compared report by report, while larger instances only
// need a last report that satisfies the challenge's clauses. The benchmark sets are read from a
// directory that must be present.
struct Solve {
  zel_host::ReportLog log;
  // Success is 0, so starting at 1 keeps a result that was never set from passing as one.
  zel_result result = 1;
};

// Catches nothing, so Failure and CountsTooNarrow reach the test that expects them.
zel_result run(const Challenge& challenge, const zel_save_solution& save,
               const std::optional<HyperparameterMap>& hyperparameters = std::nullopt) {
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  return vantrel::solve_challenge(view.challenge, save, hyperparameters);
}

// The log is lost if the solve throws, which is why tests of failures keep their own log and call
// run.
Solve solve(const Challenge& challenge,
            const std::optional<HyperparameterMap>& hyperparameters = std::nullopt) {
  Solve solve;
  solve.result = run(challenge, zel_host::recorder(solve.log), hyperparameters);
  return solve;
}

// Makes the single clause (1 2 ... length), so the challenge needs at least that many variables.
Clauses counting_clause(std::int32_t length) {
  Clauses clauses(1);
  for (std::int32_t literal = 1; literal <= length; ++literal)
    clauses[0].push_back(literal);
  return clauses;
}

using worked_examples::WorkedExample;

class Reporting : public testing::TestWithParam<WorkedExample> {};

} // namespace

TEST_P(Reporting, ReportsAndSucceeds) {
  const Solve s = solve(worked_examples::challenge_of(GetParam()));
  EXPECT_EQ(s.result, 0u);
  // Compares the whole sequence, so a missing, extra or reordered report fails as well as a wrong
  // value.
  EXPECT_EQ(s.log.reports, GetParam().reports);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reporting, testing::ValuesIn(worked_examples::all),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SolveChallenge, FailuresAfterOrBeforeTheFirstReport) {
  struct Case {
    std::uint64_t n;
    Clauses clauses;
    // Reports expected before the throw: literals are examined only after the first report, while
    // a variable count of 2^63 is refused before it.
    std::size_t reports;
    const char* message;
  };
  const Case cases[] = {
      {4, {{1, 5}}, 1, "index out of range"},
      {4, {{2, 3}, {-1, INT32_MIN}}, 1, "index out of range"},
      {std::uint64_t{1} << 63, {}, 0, "capacity overflow"},
  };
  for (const Case& c : cases) {
    zel_host::ReportLog log;
    try {
      run(challenge_of(c.n, c.clauses), zel_host::recorder(log));
      ADD_FAILURE() << "no failure: " << c.message;
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.message, HasSubstr(c.message));
    }
    EXPECT_EQ(log.reports.size(), c.reports) << c.message;
  }
}

// 256 literals would wrap an 8-bit count to 0: after the first report the
// solve hands its prepared state over, and the 32-bit counts finish it.
TEST(SolveChallenge, ClauseTooLongForTheCountsHandsTheStateOver) {
  Clauses clauses = counting_clause(256);
  // Forbids variables 0 and 1 from both being true, so setting everything to true is no solution.
  clauses.push_back({-1, -2});
  zel_host::ReportLog log;
  const zel_save_solution save = zel_host::recorder(log);
  try {
    run(challenge_of(300, clauses), save);
    ADD_FAILURE() << "the 8-bit counts took a clause of 256 literals";
  } catch (vantrel::CountsTooNarrow& handed_over) {
    EXPECT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(handed_over.state.num_clauses, 2u);
    // Covers all 300 variables, although those from index 256 on occur in no clause.
    EXPECT_EQ(handed_over.state.assignment.size(), 300u);
    // By now run has returned and its view is gone, so the state carried by the exception must not
    // depend on it. Passing the same save puts the second report into the same log.
    EXPECT_EQ(vantrel::continue_with_wide_counts(handed_over, save), 0u);
  }
  // Fatal, because the next line indexes the second report.
  ASSERT_EQ(log.reports.size(), 2u);
  EXPECT_TRUE(satisfies(log.reports[1], clauses));
}

// 255 is the largest value an 8-bit count can hold. If the limit were one too low, CountsTooNarrow
// would leave solve uncaught and fail the test.
TEST(SolveChallenge, ClauseOf255LiteralsIsCounted) {
  Clauses clauses = counting_clause(255);
  clauses.push_back({-1, -2});
  const Solve s = solve(challenge_of(255, clauses));
  ASSERT_EQ(s.log.reports.size(), 2u);
  EXPECT_TRUE(satisfies(s.log.reports[1], clauses));
}

namespace {

// Global because the release function is a plain function pointer, so its lambda cannot capture a
// counter. The test resets it before use.
int host_errors_released = 0;

// Records the report, then refuses it. The result doubles as a pointer: 0 means success, anything
// else is the address of a zel_error that the receiver must release through the function stored in
// it.
zel_result failing_save(void* context, const zel_solution* solution) {
  auto& reports = *static_cast<Reports*>(context);
  reports.emplace_back(solution->variables, solution->variables + solution->num_variables);
  auto* error = new zel_error{"refused", 7, [](zel_error* e) {
                                ++host_errors_released;
                                delete e;
                              }};
  return reinterpret_cast<zel_result>(error);
}

} // namespace

TEST(SolveChallenge, HostErrorsAreReleasedAndChangeNothing) {
  Reports reports;
  host_errors_released = 0;
  const WorkedExample& b = worked_examples::named("WorkedExampleB");
  EXPECT_EQ(run(worked_examples::challenge_of(b), {failing_save, &reports}), 0u);
  EXPECT_EQ(reports, b.reports);
  // One release for each of the two refused reports: fewer would leak an error, more would delete
  // one twice.
  EXPECT_EQ(host_errors_released, 2);
}

TEST(SolveChallenge, HyperparametersChangeNothing) {
  const Challenge challenge = Challenge::generate_instance({7}, {300, 4000});
  const Reports reports = solve(challenge).log.reports;
  // Makes sure the baseline is a full solve, so the comparisons below do not merely match two runs
  // that stopped early.
  ASSERT_EQ(reports.size(), 2u);
  // An absent map, an empty one and one with entries must all lead to the same reports.
  EXPECT_EQ(solve(challenge, HyperparameterMap{}).log.reports, reports);
  EXPECT_EQ(solve(challenge, HyperparameterMap{{"noise", 0.9}, {"restarts", 3}}).log.reports,
            reports);
}

namespace {

zel_result throwing_save(void*, const zel_solution*) {
  throw std::runtime_error("the host's own exception");
}

} // namespace

// The host's exception never unwinds into the solver: the host's runtime
// finds no handler for it and aborts with its report.
TEST(SolveChallengeDeathTest, ForeignExceptionFromTheHostAborts) {
  // The statement runs in a child process, so the abort ends only that process; the expected text
  // is searched for in its error output.
  EXPECT_EXIT(run(challenge_of(2, {{1, 2}}), {throwing_save, nullptr}),
              testing::KilledBySignal(SIGABRT), "the host's own exception");
}

TEST(Help, WritesOneLine) {
  testing::internal::CaptureStdout();
  vantrel::help();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No help information available.\n");
}

// Solving real and generated instances; each last report is checked against
// the challenge's clauses.

namespace {

// Returns void because the fatal assertions need it. A failed one leaves only this function, so
// the caller goes on to its next instance. The length is checked before satisfies, which indexes
// the report by variable.
void expect_solved(const Challenge& challenge, const std::string& name) {
  const Solve s = solve(challenge);
  EXPECT_EQ(s.result, 0u) << name;
  ASSERT_EQ(s.log.reports.size(), 2u) << name;
  ASSERT_EQ(s.log.reports[1].size(), challenge.num_variables) << name;
  EXPECT_TRUE(satisfies(s.log.reports[1], challenge.clauses)) << name;
}

Challenge read_satlib(const std::filesystem::path& path) {
  std::ifstream file(path);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return zel_host::read_dimacs(text);
}

// The parameter is the name of a set's directory below ZEL_SATLIB_DIR.
class Satlib : public testing::TestWithParam<const char*> {};

} // namespace

TEST_P(Satlib, EverySatisfiableInstanceIsSolved) {
  const std::filesystem::path set = std::filesystem::path(ZEL_SATLIB_DIR) / GetParam();
  ASSERT_TRUE(std::filesystem::is_directory(set))
      << "the SATLIB instances are missing: " << set << " (set ZEL_SATLIB_DIR)";
  int solved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(set)) {
    expect_solved(read_satlib(entry.path()), entry.path().filename());
    // Counts every entry visited, even if its checks failed; expect_solved records those failures
    // itself. The final comparison therefore demands exactly 100 entries in the directory.
    ++solved;
  }
  EXPECT_EQ(solved, 100);
}

INSTANTIATE_TEST_SUITE_P(Sets, Satlib,
                         testing::Values("uf20-91", "uf50-218", "uf75-325", "uf100-430",
                                         "uf125-538", "uf150-645", "uf175-753", "uf200-860",
                                         "uf225-960", "uf250-1065"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest does not accept a hyphen in a test name, so "uf20-91"
                           // becomes "uf20_91".
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Generated, RatioFourIsSolved) {
  struct Case {
    std::uint8_t seed;
    std::uint64_t n;
  };
  // Fixed seeds keep the instances the same from run to run. The label passed on shows only n, so
  // the two cases of 1000 variables share one.
  for (const Case& c : {Case{1, 1000}, Case{2, 1000}, Case{3, 3000}, Case{4, 10000}}) {
    const Challenge challenge = Challenge::generate_instance({c.seed}, {c.n, 4000});
    expect_solved(challenge, "n = " + std::to_string(c.n));
  }
}
