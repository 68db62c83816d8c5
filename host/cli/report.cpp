// zel-run report: the summary of finished batches, and their cactus plot.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

#include "common/failure.h"
#include "host/batch/batch_plot.h"
#include "host/batch/batch_run.h"
#include "host/batch/batch_summary.h"
#include "host/cli/subcommands.h"

namespace zel_host {
namespace {

using zel_challenges::satisfiability::quote_text;
using zel_common::raise_failure;

struct ReportRequest {
  std::vector<std::string> paths;
  std::vector<std::vector<RunLine>> runs; // of each file
  std::optional<std::string> plot;
};

// Nonces (or files) that appear more than once (shards that overlap, a file
// appended twice).
std::string repeated_runs(const std::vector<RunLine>& runs) {
  std::map<std::uint64_t, std::size_t> nonces;
  std::map<std::string, std::size_t> files;
  for (const RunLine& run : runs)
    run.instance.file.empty() ? ++nonces[run.instance.nonce] : ++files[run.instance.file];
  std::string repeated;
  for (const auto& [nonce, count] : nonces)
    if (count > 1) repeated += " " + std::to_string(nonce);
  for (const auto& [file, count] : files)
    if (count > 1) repeated += " " + quote_text(file);
  return repeated;
}

int report(const ReportRequest& request) {
  std::vector<RunLine> all;
  for (std::size_t i = 0; i < request.paths.size(); ++i) {
    const std::vector<RunLine>& runs = request.runs[i];
    std::cout << request.paths[i] << ": " << runs.size() << " runs\n" << summary_table(runs);
    const std::string repeated = repeated_runs(runs);
    if (!repeated.empty()) std::cout << "runs recorded more than once:" << repeated << '\n';
    all.insert(all.end(), runs.begin(), runs.end());
  }
  std::cout.flush();
  if (request.plot) {
    std::string title = request.paths.front();
    for (std::size_t i = 1; i < request.paths.size(); ++i)
      title += ", " + request.paths[i];
    draw_cactus(all, *request.plot, title);
  }
  return exit_success;
}

Prepare define_report(CLI::App& app) {
  auto request = std::make_shared<ReportRequest>();
  app.add_option("FILE.jsonl", request->paths, "the lines of one or more batches")
      ->type_name("")
      ->required();
  app.add_option("--plot", request->plot,
                 "draw the cactus plot of the runs (gnuplot): runs solved against fuel and "
                 "seconds, one line per module")
      ->type_name("FILE.png");
  return [request]() -> Work {
    for (const std::string& path : request->paths)
      request->runs.push_back(read_run_lines(path));
    // Names that cannot go into a plot are refused before anything is done.
    if (request->plot) {
      plot_text(*request->plot, "the plot's file name");
      for (const std::string& path : request->paths)
        plot_text(path, "the batch file name");
    }
    return [request] { return report(*request); };
  };
}

} // namespace

constinit const Subcommand report_command{
    "report", "Prints the summary of batches' lines, and draws their cactus plot.", define_report};

} // namespace zel_host
