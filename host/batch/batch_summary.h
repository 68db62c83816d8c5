// The summary of runs: per outcome, the median and 90th percentile of fuel
// used and seconds; how many solved, with which answer; the PAR-2 scores;
// as tables for people and as CSV. The row of all runs counts them as the
// cactus plot does, with the same percentiles.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/batch/batch_run.h"

namespace zel_host {

// A percentile of a set of runs: a value, or past the limit when its rank
// falls on a run that did not solve.
struct Percentile {
  double value = 0;
  bool past_limit = false;
  std::size_t rank = 0; // 1 for the least value
};

// The nearest-rank percentile (0 < fraction <= 1) of `runs` runs, of which
// those whose values are `sorted` (ascending) solved and the others count as
// beyond every value; nothing for no runs.
std::optional<Percentile> percentile(const std::vector<double>& sorted, std::size_t runs,
                                     double fraction);

// Fuel for people: exact below 10^4, else three significant digits and a
// unit ("19.8M", "1.00G"); the lines and the CSV keep the exact figure.
std::string fuel_text(double fuel);
// Seconds for people: "0.000021", "0.0374", "12.3".
std::string seconds_text(double seconds);

// "19.8M" for fuel, "0.0374" for seconds, "past the limit", or "-" for
// nothing: the table and the plot show percentiles alike.
std::string percentile_text(const std::optional<Percentile>& found, bool seconds);

// What the figures of a set of runs are taken over when the runs that did
// not solve count as beyond every value: the fuel used (when reported) and
// the seconds of the solved runs, sorted, the number of all runs, and the
// sums of the PAR-2 scores, which count an unsolved run at twice its limit
// (its fuel budget; its time limit, when it had one).
struct SolvedFigures {
  std::size_t runs = 0;
  std::size_t satisfiable = 0, unsatisfiable = 0; // the runs solved, by answer
  std::vector<double> fuel, seconds;
  double fuel_penalised = 0, seconds_penalised = 0;
  bool time_limited = true; // every unsolved run had a time limit
  void add(const RunLine& run);
  void sort();
  std::size_t solved() const { return satisfiable + unsatisfiable; }
  // The mean of the penalised figures; seconds only when every unsolved
  // run had a time limit.
  std::optional<double> par2_fuel() const;
  std::optional<double> par2_seconds() const;
};

// "solved 3 of 4: 1 SATISFIABLE, 2 UNSATISFIABLE", with a newline.
std::string solved_line(const SolvedFigures& figures);

// The table of a set of runs: a row per outcome that some run had (in the
// order of outcome_names), over that outcome's runs (fuel over those that
// report it); the row of all runs when not every run solved; then the
// solved line and the PAR-2 scores.
std::string summary_table(const std::vector<RunLine>& runs);

// Runs that belong together in a report, and the name they are shown by.
struct RunGroup {
  std::string label;
  std::vector<RunLine> runs;
};

// One row per group: runs, answers, and over all its runs the fuel's and
// the seconds' median, 90th percentile and PAR-2.
std::string groups_table(const std::vector<RunGroup>& groups);

// The summary as CSV, a header line and per group a row per outcome and
// one of all runs ("all"): group, row, runs, satisfiable, unsatisfiable,
// fuel_median, fuel_p90, fuel_par2, seconds_median, seconds_p90,
// seconds_par2. Figures are exact; a percentile past the limit is "inf",
// one of no run and the scores of outcome rows are empty.
std::string summary_csv(const std::vector<RunGroup>& groups);

} // namespace zel_host
