/*
 * Groups runs by outcome and renders them as fixed-width text: each run's figures go into its
 * outcome's row and a row for all, and are sorted when that row is printed.
 */
#include "host/batch_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zel_host {
namespace {

struct Row {
  explicit Row(std::string_view row_name) : name(row_name) {}
  std::string name;
  std::size_t runs = 0;
  std::vector<double> fuel, seconds;

  void add(const RunLine& run) {
    ++runs;
    // A run without a fuel figure still counts in runs and seconds, so fuel may be the shorter
    // list.
    if (run.fuel_used) fuel.push_back(static_cast<double>(*run.fuel_used));
    seconds.push_back(run.seconds);
  }
};

std::string cell(std::optional<double> value, const char* format) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

// Not const, since percentile reorders the row's vectors; the widths must match summary_table's
// header.
std::string line_of(Row& row) {
  char text[160];
  std::snprintf(text, sizeof text, "%-16s %7zu %14s %14s %14s %14s\n", row.name.c_str(), row.runs,
                cell(percentile(row.fuel, 0.5), "%.0f").c_str(),
                cell(percentile(row.fuel, 0.9), "%.0f").c_str(),
                cell(percentile(row.seconds, 0.5), "%.4f").c_str(),
                cell(percentile(row.seconds, 0.9), "%.4f").c_str());
  return text;
}

} // namespace

std::optional<double> percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // Four values at 0.5 give rank 2, the lower middle one, not an average; the clamp keeps rank - 1
  // from wrapping below zero.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string summary_table(const std::vector<RunLine>& runs) {
  std::vector<Row> rows;
  for (std::string_view name : outcome_names)
    rows.emplace_back(name);
  Row all("all");
  for (const RunLine& run : runs) {
    for (Row& row : rows)
      if (row.name == run.outcome) row.add(run);
    // Outside the name match, so a run whose outcome has no row still counts here.
    all.add(run);
  }
  char header[160];
  std::snprintf(header, sizeof header, "%-16s %7s %14s %14s %14s %14s\n", "outcome", "runs",
                "fuel median", "fuel p90", "seconds median", "seconds p90");
  std::string table = header;
  for (Row& row : rows)
    table += line_of(row);
  return table + line_of(all);
}

} // namespace zel_host
