#include "host/batch/batch_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zel_host {
namespace {

struct Row {
  std::string name;
  SolvedFigures figures;
  std::size_t fuel_runs = 0; // the runs the fuel percentiles are over
};

// A row of one outcome: its runs' own figures, each run counted where it has one.
Row outcome_row(std::string_view name, const std::vector<RunLine>& runs) {
  Row row{std::string(name), {}, 0};
  for (const RunLine& run : runs) {
    if (run.outcome != name) continue;
    ++row.figures.runs;
    if (run.fuel_used) row.figures.fuel.push_back(static_cast<double>(*run.fuel_used));
    row.figures.seconds.push_back(run.seconds);
  }
  row.figures.sort();
  row.fuel_runs = row.figures.fuel.size();
  return row;
}

Row all_row(const std::vector<RunLine>& runs) {
  Row row{"all", {}, 0};
  for (const RunLine& run : runs)
    row.figures.add(run);
  row.figures.sort();
  row.fuel_runs = row.figures.runs;
  return row;
}

std::string line_of(const Row& row) {
  const SolvedFigures& figures = row.figures;
  char text[160];
  std::snprintf(text, sizeof text, "%-16s %7zu %14s %14s %14s %14s\n", row.name.c_str(),
                figures.runs,
                percentile_text(percentile(figures.fuel, row.fuel_runs, 0.5), false).c_str(),
                percentile_text(percentile(figures.fuel, row.fuel_runs, 0.9), false).c_str(),
                percentile_text(percentile(figures.seconds, figures.runs, 0.5), true).c_str(),
                percentile_text(percentile(figures.seconds, figures.runs, 0.9), true).c_str());
  return text;
}

} // namespace

std::string solved_line(const SolvedFigures& figures) {
  return "solved " + std::to_string(figures.satisfiable + figures.unsatisfiable) + " of " +
         std::to_string(figures.runs) + ": " + std::to_string(figures.satisfiable) +
         " SATISFIABLE, " + std::to_string(figures.unsatisfiable) + " UNSATISFIABLE\n";
}

std::optional<Percentile> percentile(const std::vector<double>& sorted, std::size_t runs,
                                     double fraction) {
  if (runs == 0) return std::nullopt;
  const auto rank = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(runs))), 1, runs);
  if (rank > sorted.size()) return Percentile{0, true, rank};
  return Percentile{sorted[rank - 1], false, rank};
}

std::string percentile_text(const std::optional<Percentile>& found, bool seconds) {
  if (!found) return "-";
  if (found->past_limit) return "past the limit";
  char text[32];
  std::snprintf(text, sizeof text, seconds ? "%.4f" : "%.0f", found->value);
  return text;
}

void SolvedFigures::add(const RunLine& run) {
  ++runs;
  if (!run.solved()) return;
  ++(run.answer == answer_names[0] ? satisfiable : unsatisfiable);
  if (run.fuel_used) fuel.push_back(static_cast<double>(*run.fuel_used));
  seconds.push_back(run.seconds);
}

void SolvedFigures::sort() {
  std::sort(fuel.begin(), fuel.end());
  std::sort(seconds.begin(), seconds.end());
}

std::string summary_table(const std::vector<RunLine>& runs) {
  char header[160];
  std::snprintf(header, sizeof header, "%-16s %7s %14s %14s %14s %14s\n", "outcome", "runs",
                "fuel median", "fuel p90", "seconds median", "seconds p90");
  std::string table = header;
  for (std::string_view name : outcome_names)
    table += line_of(outcome_row(name, runs));
  const Row all = all_row(runs);
  return table + line_of(all) + solved_line(all.figures);
}

} // namespace zel_host
