/*
 * Turns the lines of a batch's runs into text: a table per outcome, a table per group of runs, and
 * CSV. Each view first gathers runs into rows, sorts their figures, then takes nearest-rank
 * percentiles from them. Two kinds of row are built differently: an outcome's row ranks the
 * figures of its own runs, while the row of all runs ranks solved runs only and lets the unsolved
 * ones push a percentile past the limit. PAR-2 scores come from the row of all runs, through the
 * penalised sums that SolvedFigures::add keeps.
 */
#include "host/batch/batch_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/input/json_text.h"

namespace zel_host {
namespace {

// One line of a table or of the CSV. The seconds percentiles are taken over figures.runs, the fuel
// ones over a count of their own, since runs of an outcome may report no fuel.
struct Row {
  std::string name;
  SolvedFigures figures;
  std::size_t fuel_runs = 0; // the runs the fuel percentiles are over
};

// A row of one outcome: its runs' own figures, each run counted where it has one.
Row outcome_row(std::string_view name, const std::vector<RunLine>& runs) {
  // The figures are filled here and not through SolvedFigures::add, so the penalised sums stay
  // zero: a PAR-2 score read from this row would mean nothing, and summary_csv leaves those cells
  // empty.
  Row row{std::string(name), {}, 0};
  for (const RunLine& run : runs) {
    if (run.outcome != name) continue;
    ++row.figures.runs;
    if (run.answer == answer_names[0]) ++row.figures.satisfiable;
    if (run.answer == answer_names[1]) ++row.figures.unsatisfiable;
    if (run.fuel_used) row.figures.fuel.push_back(static_cast<double>(*run.fuel_used));
    row.figures.seconds.push_back(run.seconds);
  }
  row.figures.sort();
  // Runs without a fuel figure are left out of the ranking. With 5 runs of which 3 report fuel,
  // the median is the 2nd of 3 values, so no percentile of this row can be past the limit.
  row.fuel_runs = row.figures.fuel.size();
  return row;
}

// Counts the unsolved runs too: they add to `runs` but not to the sorted values, so a high rank
// can fall beyond the last value.
Row all_row(const std::vector<RunLine>& runs) {
  Row row{"all", {}, 0};
  for (const RunLine& run : runs)
    row.figures.add(run);
  row.figures.sort();
  row.fuel_runs = row.figures.runs;
  return row;
}

// The median and the 90th percentile of a row's fuel and seconds.
struct Quartet {
  // Index 0 is the median, index 1 the 90th percentile.
  std::optional<Percentile> fuel[2], seconds[2];
};
Quartet quartet_of(const Row& row) {
  const SolvedFigures& f = row.figures;
  return {{percentile(f.fuel, row.fuel_runs, 0.5), percentile(f.fuel, row.fuel_runs, 0.9)},
          {percentile(f.seconds, f.runs, 0.5), percentile(f.seconds, f.runs, 0.9)}};
}

std::string table_line(const Row& row) {
  const Quartet q = quartet_of(row);
  char text[200];
  // A median past the limit implies a 90th percentile past it, its rank being no lower, so one
  // sentence replaces four equal cells. With 5 runs and 2 solved, the median's rank is 3, beyond
  // both values.
  if (q.fuel[0] && q.fuel[0]->past_limit && q.seconds[0] && q.seconds[0]->past_limit) {
    std::snprintf(text, sizeof text,
                  "%-16s %7zu fewer than half solved: median and p90 past the limit\n",
                  row.name.c_str(), row.figures.runs);
    return text;
  }
  std::snprintf(
      text, sizeof text, "%-16s %7zu %14s %14s %14s %14s\n", row.name.c_str(), row.figures.runs,
      percentile_text(q.fuel[0], false).c_str(), percentile_text(q.fuel[1], false).c_str(),
      percentile_text(q.seconds[0], true).c_str(), percentile_text(q.seconds[1], true).c_str());
  return text;
}

std::string par2_line(const SolvedFigures& figures) {
  const std::optional<double> fuel = figures.par2_fuel(), seconds = figures.par2_seconds();
  return "PAR-2 (unsolved runs at twice their limit): fuel " + (fuel ? fuel_text(*fuel) : "-") +
         ", seconds " + (seconds ? seconds_text(*seconds) : "- (not every run had a time limit)") +
         "\n";
}

// Goes through all runs once per outcome name, which gives the rows the order of outcome_names; a
// name that no run has gets no row.
std::vector<Row> outcome_rows(const std::vector<RunLine>& runs) {
  std::vector<Row> rows;
  for (std::string_view name : outcome_names)
    if (Row row = outcome_row(name, runs); row.figures.runs > 0) rows.push_back(std::move(row));
  return rows;
}

// A compact cell of the groups table: "past" for a percentile past the limit.
std::string compact(const std::optional<Percentile>& found, bool seconds) {
  if (found && found->past_limit) return "past";
  return percentile_text(found, seconds);
}

std::string optional_text(const std::optional<double>& value, bool seconds) {
  return value ? (seconds ? seconds_text(*value) : fuel_text(*value)) : "-";
}

// CSV: exact figures, "inf" past the limit, nothing for no value.
std::string csv_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}
std::string csv_cell(const std::optional<Percentile>& found) {
  if (!found) return "";
  return found->past_limit ? "inf" : csv_number(found->value);
}
std::string csv_cell(const std::optional<double>& value) {
  return value ? csv_number(*value) : "";
}
// Doubles each quote inside the text, so a label a"b becomes "a""b" and commas in it do not split
// the cell.
std::string csv_quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text)
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Without `scores` the PAR-2 cells are empty but their commas stay, so each row keeps the eleven
// columns of the header.
std::string csv_row(const std::string& group, const Row& row, bool scores) {
  const Quartet q = quartet_of(row);
  const SolvedFigures& f = row.figures;
  std::string line = csv_quoted(group) + "," + row.name + "," + std::to_string(f.runs) + "," +
                     std::to_string(f.satisfiable) + "," + std::to_string(f.unsatisfiable);
  line += "," + csv_cell(q.fuel[0]) + "," + csv_cell(q.fuel[1]) + "," +
          (scores ? csv_cell(f.par2_fuel()) : "");
  line += "," + csv_cell(q.seconds[0]) + "," + csv_cell(q.seconds[1]) + "," +
          (scores ? csv_cell(f.par2_seconds()) : "");
  return line + "\n";
}

} // namespace

std::optional<Percentile> percentile(const std::vector<double>& sorted, std::size_t runs,
                                     double fraction) {
  if (runs == 0) return std::nullopt;
  // With 4 runs the median has rank 2 and the 90th percentile rank ceil(3.6) = 4. The clamp keeps
  // the rank within 1 to `runs`, so that `rank - 1` below cannot wrap.
  const auto rank = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(runs))), 1, runs);
  // If only 3 of those 4 runs have a value, rank 4 has none to point at; `value` stays 0 and must
  // not be read.
  if (rank > sorted.size()) return Percentile{0, true, rank};
  return Percentile{sorted[rank - 1], false, rank};
}

std::string fuel_text(double fuel) {
  char text[32];
  if (fuel < 1e4) {
    std::snprintf(text, sizeof text, "%.0f", fuel);
    return text;
  }
  static constexpr char units[] = "kMGTPEZ";
  std::size_t unit = 0;
  // 19800000 starts as 19800 thousand and is divided once more to 19.8, giving "19.8M". The loop
  // stops at the last letter of `units`, short of the terminating null that sizeof counts.
  double scaled = fuel / 1e3;
  // 999.5k rounds to 1.00M, not to 1000k.
  for (; scaled >= 999.5 && unit + 2 < sizeof units; ++unit)
    scaled /= 1e3;
  // The bounds lie where rounding would add a digit: 9.995 is shown as 10.0 and not 10.00, 99.95
  // as 100 and not 100.0.
  std::snprintf(text, sizeof text,
                scaled < 9.995   ? "%.2f%c"
                : scaled < 99.95 ? "%.1f%c"
                                 : "%.0f%c",
                scaled, units[unit]);
  return text;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text,
                seconds < 0.001  ? "%.6f"
                : seconds < 10   ? "%.4f"
                : seconds < 1000 ? "%.1f"
                                 : "%.0f",
                seconds);
  return text;
}

std::string percentile_text(const std::optional<Percentile>& found, bool seconds) {
  if (!found) return "-";
  if (found->past_limit) return "past the limit";
  return seconds ? seconds_text(found->value) : fuel_text(found->value);
}

void SolvedFigures::add(const RunLine& run) {
  ++runs;
  if (!run.solved()) {
    // Doubled as a double, so a large budget cannot overflow the integer. With a budget of 100, a
    // run solved with 40 and an unsolved one sum to 240, a score of 120.
    fuel_penalised += 2 * static_cast<double>(run.settings.fuel);
    if (run.settings.time_limit)
      seconds_penalised += 2 * *run.settings.time_limit;
    else
      time_limited = false;
    return;
  }
  ++(run.answer == answer_names[0] ? satisfiable : unsatisfiable);
  if (run.fuel_used) fuel.push_back(static_cast<double>(*run.fuel_used));
  fuel_penalised += static_cast<double>(run.fuel_used.value_or(0));
  seconds.push_back(run.seconds);
  seconds_penalised += run.seconds;
}

// Needed after the last add and before percentile, which indexes by rank. The two lists are sorted
// apart, so equal positions need not belong to the same run.
void SolvedFigures::sort() {
  std::sort(fuel.begin(), fuel.end());
  std::sort(seconds.begin(), seconds.end());
}

std::optional<double> SolvedFigures::par2_fuel() const {
  if (runs == 0) return std::nullopt;
  return fuel_penalised / static_cast<double>(runs);
}

std::optional<double> SolvedFigures::par2_seconds() const {
  if (runs == 0 || !time_limited) return std::nullopt;
  return seconds_penalised / static_cast<double>(runs);
}

std::string solved_line(const SolvedFigures& figures) {
  return "solved " + std::to_string(figures.solved()) + " of " + std::to_string(figures.runs) +
         ": " + std::to_string(figures.satisfiable) + " SATISFIABLE, " +
         std::to_string(figures.unsatisfiable) + " UNSATISFIABLE\n";
}

std::string summary_table(const std::vector<RunLine>& runs) {
  char header[160];
  std::snprintf(header, sizeof header, "%-16s %7s %14s %14s %14s %14s\n", "outcome", "runs",
                "fuel median", "fuel p90", "seconds median", "seconds p90");
  std::string table = header;
  for (const Row& row : outcome_rows(runs))
    table += table_line(row);
  // Built even when its row is not shown, since the solved line and the scores below are taken
  // from it.
  const Row all = all_row(runs);
  // Its figures would repeat the row of the solved runs.
  if (all.figures.solved() < all.figures.runs) table += table_line(all);
  return table + solved_line(all.figures) + par2_line(all.figures);
}

std::string groups_table(const std::vector<RunGroup>& groups) {
  // Labels are names of files and folders: shown escaped, and padded apart
  // from the figures, so that no name is cut short.
  std::vector<std::string> labels;
  // The length of "group", the least width of the label column. `padded` subtracts a text's size
  // from the final width, so each text given to it must be measured here first.
  int width = 5;
  for (const RunGroup& group : groups) {
    labels.push_back(printable_text(group.label));
    width = std::max(width, static_cast<int>(labels.back().size()));
  }
  // Each heading above its columns, between dashes.
  const auto over = [](std::string heading, std::size_t width) {
    // `width` must be at least the heading's size plus 2, or this unsigned difference wraps. For
    // "solved" in 13 it is 5: two dashes before, three after.
    const std::size_t dashes = width - heading.size() - 2;
    return std::string(dashes / 2, '-') + " " + heading + " " +
           std::string(dashes - dashes / 2, '-');
  };
  const auto padded = [width](const std::string& text) {
    return text + std::string(static_cast<std::size_t>(width) - text.size(), ' ');
  };
  char line[512];
  // The widths span the columns of the next heading with the spaces between: 13 is two of 6, 20 is
  // three of 6, 23 is three of 7. A change to one format needs the others changed alike.
  std::snprintf(line, sizeof line, " %6s %s %s %s\n", "", over("solved", 13).c_str(),
                over("fuel", 20).c_str(), over("seconds", 23).c_str());
  std::string table = padded("") + line;
  std::snprintf(line, sizeof line, " %6s %6s %6s %6s %6s %6s %7s %7s %7s\n", "runs", "SAT", "UNSAT",
                "median", "p90", "PAR-2", "median", "p90", "PAR-2");
  table += padded("group") + line;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const Row all = all_row(groups[i].runs);
    const Quartet q = quartet_of(all);
    const SolvedFigures& f = all.figures;
    table += padded(labels[i]);
    std::snprintf(line, sizeof line, " %6zu %6zu %6zu %6s %6s %6s %7s %7s %7s\n", f.runs,
                  f.satisfiable, f.unsatisfiable, compact(q.fuel[0], false).c_str(),
                  compact(q.fuel[1], false).c_str(), optional_text(f.par2_fuel(), false).c_str(),
                  compact(q.seconds[0], true).c_str(), compact(q.seconds[1], true).c_str(),
                  optional_text(f.par2_seconds(), true).c_str());
    table += line;
  }
  return table + "(median and p90 over all runs, \"past\" where the rank falls on an unsolved\n"
                 "run; PAR-2 counts unsolved runs at twice their limit)\n";
}

std::string summary_csv(const std::vector<RunGroup>& groups) {
  std::string csv = "group,row,runs,satisfiable,unsatisfiable,fuel_median,fuel_p90,fuel_par2,"
                    "seconds_median,seconds_p90,seconds_par2\n";
  for (const RunGroup& group : groups) {
    // Outcome rows first, without scores, then the group's row of all runs with them; a group with
    // no runs still gets its "all" row.
    for (const Row& row : outcome_rows(group.runs))
      csv += csv_row(group.label, row, false);
    csv += csv_row(group.label, all_row(group.runs), true);
  }
  return csv;
}

} // namespace zel_host
