// The summary of a batch: runs per outcome, and the median and 90th
// percentile of fuel used and seconds, as a table for people. The row of all
// runs counts them as the cactus plot does, with the same percentiles.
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

// "18064890" for fuel, "0.0374" for seconds, "past the limit", or "-" for
// nothing: the table and the plot show percentiles alike.
std::string percentile_text(const std::optional<Percentile>& found, bool seconds);

// What the percentiles of a set of runs are taken over when the runs that did
// not solve count as beyond every value: the fuel used (when reported) and
// the seconds of the solved runs, sorted, and the number of all runs.
struct SolvedFigures {
  std::size_t runs = 0;
  std::size_t satisfiable = 0, unsatisfiable = 0; // the runs solved, by answer
  std::vector<double> fuel, seconds;
  void add(const RunLine& run);
  void sort();
};

// "solved 3 of 4: 1 SATISFIABLE, 2 UNSATISFIABLE", with a newline.
std::string solved_line(const SolvedFigures& figures);

// One row per outcome (all of them, in the order of outcome_names), over the
// figures of that outcome's runs (fuel over those that report it), and one
// for all runs, as SolvedFigures counts them.
std::string summary_table(const std::vector<RunLine>& runs);

} // namespace zel_host
