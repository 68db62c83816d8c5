// The summary of a batch: runs per outcome, and the median and 90th
// percentile of fuel used and seconds, as a table for people.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/batch_run.h"

namespace zel_host {

// The nearest-rank percentile (0 < fraction <= 1) of `values`, which it
// sorts; nothing for no values.
std::optional<double> percentile(std::vector<double>& values, double fraction);

// One row per outcome (all of them, in the order of outcome_names) and one
// for all runs; fuel over the runs that report it (those that returned).
std::string summary_table(const std::vector<RunLine>& runs);

} // namespace zel_host
