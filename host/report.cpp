// zel-run report: the summary of a finished batch, and a plot of the fuel
// its solved runs used.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

#include "challenges/failure.h"
#include "host/batch_run.h"
#include "host/batch_summary.h"
#include "host/subcommands.h"

namespace zel_host {
namespace {

using zel_challenges::raise_failure;

// Histogram bins per decade of fuel, on a logarithmic axis.
constexpr double bins_per_decade = 10;

// Filled in two steps: parsing the command line sets path and plot, then the prepare step reads
// runs from path. An empty plot means that none was asked for.
struct ReportRequest {
  std::string path;
  std::vector<RunLine> runs;
  std::optional<std::string> plot;
};

// Nonces that appear more than once (shards that overlap, a file appended twice).
std::string repeated_nonces(const std::vector<RunLine>& runs) {
  // Ordered by nonce, so the repeated ones are listed ascending, each once however often it
  // occurs.
  std::map<std::uint64_t, std::size_t> counts;
  for (const RunLine& run : runs)
    ++counts[run.nonce];
  std::string repeated;
  for (const auto& [nonce, count] : counts)
    if (count > 1) repeated += " " + std::to_string(nonce);
  return repeated;
}

// Zero fuel is left out because plot_script takes the logarithm of each value. The plot's title
// counts this list, so its number can be below that of the solved runs.
std::vector<double> solved_fuel(const std::vector<RunLine>& runs) {
  std::vector<double> fuel;
  for (const RunLine& run : runs)
    if (run.outcome == "solved" && run.fuel_used && *run.fuel_used > 0)
      fuel.push_back(static_cast<double>(*run.fuel_used));
  return fuel;
}

// The gnuplot script: the histogram as rows "left right count" in a data
// block, boxes on a logarithmic fuel axis, the median and 90th percentile
// marked.
std::string plot_script(std::vector<double> fuel, const std::string& png,
                        const std::string& source) {
  // A bin's key is the floor of ten times the decimal logarithm: fuel 2000 has logarithm 3.301 and
  // lands in bin 33. Bins that nothing falls in get no entry, and so no row.
  std::map<long, std::size_t> bins;
  for (double value : fuel)
    ++bins[static_cast<long>(std::floor(std::log10(value) * bins_per_decade))];
  // Dereferencing relies on a non-empty list, which draw_plot ensures before it calls this.
  const double median = *percentile(fuel, 0.5), p90 = *percentile(fuel, 0.9);
  // With noenhanced, gnuplot prints characters such as an underscore in the title as they are, not
  // as markup.
  std::string script = "set terminal pngcairo size 960,600 noenhanced\n";
  script += "set output '" + png + "'\n";
  script += "set title 'Fuel per solved run: " + std::to_string(fuel.size()) + " runs of " +
            source + "'\n";
  script += "set xlabel 'fuel used'\nset ylabel 'runs'\nset logscale x\nset format x '%.0e'\n";
  script += "set style fill solid 0.5\nset yrange [0:*]\n";
  char marks[256];
  std::snprintf(marks, sizeof marks,
                "set arrow from %.0f, graph 0 to %.0f, graph 1 nohead dt 2 front\n"
                "set arrow from %.0f, graph 0 to %.0f, graph 1 nohead dt 3 front\n"
                "set label 'median' at %.0f, graph 0.95 offset 0.5,0\n"
                "set label 'p90' at %.0f, graph 0.90 offset 0.5,0\n",
                median, median, p90, p90, median, p90);
  script += marks;
  script += "$bins << EOD\n";
  for (const auto& [bin, count] : bins) {
    char row[96];
    // The key turned back into the bin's edges: bin 33 is written as 1995.26 to 2511.89.
    std::snprintf(row, sizeof row, "%.6g %.6g %zu\n", std::pow(10.0, bin / bins_per_decade),
                  std::pow(10.0, (bin + 1) / bins_per_decade), count);
    script += row;
  }
  // Each box is centred on the midpoint of its edges and as wide as their distance, so
  // neighbouring bins touch although the axis is logarithmic.
  return script + "EOD\nplot $bins using (($1+$2)/2):3:($2-$1) with boxes notitle\n";
}

void draw_plot(const std::vector<RunLine>& runs, const std::string& png,
               const std::string& source) {
  const std::vector<double> fuel = solved_fuel(runs);
  if (fuel.empty()) raise_failure("no solved runs to plot");
  // The name goes into the script between single quotes, which a quote inside it would end early.
  if (png.find('\'') != std::string::npos) raise_failure("the plot's file name holds a quote");
  std::FILE* gnuplot = popen("gnuplot", "w");
  // Null means that the pipe or the process could not be made. The shell starts gnuplot, so a
  // missing program shows up only in the status that pclose returns.
  if (gnuplot == nullptr) raise_failure("cannot run gnuplot");
  const std::string script = plot_script(fuel, png, source);
  std::fwrite(script.data(), 1, script.size(), gnuplot);
  // Waits for gnuplot to exit, so the drawing has ended when this function returns.
  if (pclose(gnuplot) != 0) raise_failure("gnuplot failed to draw " + png);
}

int report(const ReportRequest& request) {
  const std::vector<RunLine>& runs = request.runs;
  std::cout << request.path << ": " << runs.size() << " runs\n" << summary_table(runs);
  const std::string repeated = repeated_nonces(runs);
  if (!repeated.empty()) std::cout << "nonces recorded more than once:" << repeated << '\n';
  // Puts the summary out before gnuplot starts, so it is shown even when plotting then fails.
  std::cout.flush();
  if (request.plot) draw_plot(runs, *request.plot, request.path);
  return exit_success;
}

// The options store references into the request and fill it after this function has returned, so
// it lives on the heap, shared by the closures. Reading the lines belongs to the outer one: a file
// that cannot be read fails before any of the report is printed.
Prepare define_report(CLI::App& app) {
  auto request = std::make_shared<ReportRequest>();
  app.add_option("FILE.jsonl", request->path, "the lines of a batch")->type_name("")->required();
  app.add_option("--plot", request->plot, "draw the distribution of fuel per solved run (gnuplot)")
      ->type_name("FILE.png");
  return [request]() -> Work {
    request->runs = read_run_lines(request->path);
    return [request] { return report(*request); };
  };
}

} // namespace

// Initialised at compile time, so it is ready before any dynamic initialisation runs.
constinit const Subcommand report_command{
    "report", "Prints the summary of a batch's lines, and plots the fuel of its solved runs.",
    define_report};

} // namespace zel_host
