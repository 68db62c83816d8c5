// The same challenge gives the same reports on every build of the module:
// data/reports.txt holds the final reports of one build, and every build
// (native, aarch64, sanitized) must reproduce them bit for bit.
//
// Each line of the file is one challenge and its final report, a 0/1 text:
//   generated SEED_HEX NUM_VARIABLES PERMILLE REPORT
//   satlib PATH_IN_THE_SATLIB_DIRECTORY REPORT
// To record the reports again (after a deliberate change of the solver's
// course), run this test with ZEL_RECORD_REPORTS=FILE: it writes the file
// with the reports of this build and fails, so that a recording run is never
// taken for a check.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "challenges/satisfiability/text_forms.h"
#include "host/input/dimacs.h"
#include "tests/reliability/reliability_host.h"

using namespace zel_test;

namespace {

struct RecordedCase {
  std::string line_head; // everything before the report
  Challenge challenge;
  std::string report;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Challenge challenge_of_line(std::istringstream& fields) {
  std::string kind;
  fields >> kind;
  if (kind == "generated") {
    std::string seed;
    std::uint64_t n = 0;
    std::uint32_t permille = 0;
    fields >> seed >> n >> permille;
    return Challenge::generate_instance(zel_challenges::satisfiability::seed_from_hex(seed),
                                        {n, permille});
  }
  std::string path;
  fields >> path;
  return zel_host::read_dimacs(read_file(std::string(ZEL_SATLIB_DIR) + "/" + path));
}

std::vector<RecordedCase> recorded_cases(const std::string& path) {
  std::vector<RecordedCase> cases;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t report_start = line.rfind(' ') + 1;
    std::istringstream fields(line.substr(0, report_start));
    cases.push_back(
        {line.substr(0, report_start), challenge_of_line(fields), line.substr(report_start)});
  }
  return cases;
}

std::string report_text(const std::vector<std::uint8_t>& report) {
  std::string text;
  for (std::uint8_t value : report)
    text += static_cast<char>('0' + value);
  return text;
}

TEST(Determinism, ReportsAreThoseRecorded) {
  ASSERT_STRNE(ZEL_SATLIB_DIR, "") << "the SATLIB instances were not found when configuring";
  const std::string fixture =
      std::string(std::getenv("ZEL_SOURCE_DIR")) + "/tests/reliability/data/reports.txt";
  const std::vector<RecordedCase> cases = recorded_cases(fixture);
  ASSERT_GE(cases.size(), 10u);
  std::string recording = "# Final reports of the module, one challenge a line (see "
                          "tests/reliability/determinism_test.cpp).\n";
  for (const RecordedCase& c : cases) {
    SCOPED_TRACE(c.line_head);
    zel_host::ReportLog log;
    ASSERT_EQ(take_result(call_module(c.challenge, log)), "");
    ASSERT_EQ(log.reports.size(), 2u);
    EXPECT_TRUE(satisfies(log.reports[1], c.challenge.clauses));
    EXPECT_EQ(report_text(log.reports[1]), c.report);
    recording += c.line_head + report_text(log.reports[1]) + "\n";
  }
  if (const char* record = std::getenv("ZEL_RECORD_REPORTS")) {
    std::ofstream(record) << recording;
    FAIL() << "recorded the reports in " << record << "; nothing was checked";
  }
}

} // namespace
