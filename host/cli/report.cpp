// zel-run report: the summary of finished batches, in groups of what
// differs between their runs, and their cactus plot.
#include <iostream>
#include <memory>

#include "common/failure.h"
#include "host/batch/batch_groups.h"
#include "host/batch/batch_plot.h"
#include "host/batch/batch_run.h"
#include "host/batch/batch_summary.h"
#include "host/cli/run_options.h"
#include "host/cli/subcommands.h"
#include "host/input/json_text.h"

namespace zel_host {
namespace {

// Summarises recorded runs in two steps. The Prepare step converts the options, reads the files
// and sorts their runs into groups; the Work step prints those groups as text or CSV and then
// draws the plot if one was asked for. ReportOptions holds the raw option texts, and ReportRequest
// the converted values and groups that pass from the first step to the second.
constexpr std::string_view report_details =
    "The runs are grouped by what differs between them: by --group-by, or else by\n"
    "file when the files' settings differ, by settings when they differ within a\n"
    "file, by family (the folder of a DIMACS file, the track of a nonce) when the\n"
    "runs share their settings, all in one group when they share that too. Each\n"
    "group has its table (a row per outcome that some run had, the row of all runs\n"
    "when not all solved, how many solved with which answer, the PAR-2 scores:\n"
    "the mean fuel and seconds, an unsolved run counted at twice its budget and\n"
    "time limit) and its line in the plot; a table of the groups side by side\n"
    "follows when there are several. Fuel is shown in k, M, G (10^3, 10^6, 10^9);\n"
    "--csv gives the exact figures.\n";

struct ReportRequest {
  std::vector<std::string> paths;
  std::vector<RunGroup> groups;
  // Holds only until the Prepare step sets it, from --group-by or from what differs between the
  // files.
  Grouping grouping = Grouping::file;
  bool chosen = false; // the grouping was asked for
  bool csv = false;
  std::optional<std::string> plot;
};

// The heading appears for several groups, or for a single one when the grouping was asked for; the
// hint about --group-by is added only when it was not.
void print_text(const ReportRequest& request) {
  if (request.groups.size() > 1 || request.chosen)
    std::cout << "grouped by " << name_of(request.grouping)
              << (request.chosen ? "" : " (--group-by file, settings, family or module)") << "\n\n";
  for (const RunGroup& group : request.groups) {
    std::cout << printable_text(group.label) << ": " << group.runs.size() << " runs\n"
              << summary_table(group.runs);
    const std::string repeated = repeated_runs(group.runs);
    if (!repeated.empty()) std::cout << "runs recorded more than once:" << repeated << '\n';
    std::cout << '\n';
  }
  if (request.groups.empty()) std::cout << "no runs\n";
  if (request.groups.size() > 1) std::cout << groups_table(request.groups);
  // Groups of other settings that span several families: each family apart.
  if (request.grouping == Grouping::family) return;
  // Each group is split again by family, and the label joins both names, so the same family in two
  // groups stays two rows.
  std::vector<RunGroup> families;
  for (const RunGroup& group : request.groups)
    for (RunGroup& family : group_runs({{group.label, group.runs}}, Grouping::family)) {
      family.label = group.label + ": " + family.label;
      families.push_back(std::move(family));
    }
  // More families than groups means that some group was split. Two groups of three families each
  // give 6 > 2 and the table is printed; two groups of one family each give 2 and it would only
  // repeat the table above.
  if (families.size() > request.groups.size())
    std::cout << "\nby family\n" << groups_table(families);
}

int report(const ReportRequest& request) {
  if (request.csv)
    std::cout << summary_csv(request.groups);
  else
    print_text(request);
  // Output may still sit in the buffer, so the stream's state tells of a failed write only after
  // the flush. The check comes before the plot, so a failed summary ends the command without
  // drawing one.
  std::cout.flush();
  if (!std::cout) zel_common::raise_failure("cannot write to standard output");
  if (request.plot) {
    // front needs at least one path, which the required FILE.jsonl option provides. Two files give
    // the title "a.jsonl, b.jsonl".
    std::string title = request.paths.front();
    for (std::size_t i = 1; i < request.paths.size(); ++i)
      title += ", " + request.paths[i];
    draw_cactus(request.groups, *request.plot, title);
  }
  return exit_success;
}

// The optional texts keep "not given" apart from any given value, which is how the Prepare step
// knows whether the grouping was chosen.
struct ReportOptions {
  std::vector<std::string> paths;
  std::optional<std::string> group_by, plot;
  bool csv = false;
};

Prepare define_report(std::vector<Option>& declared) {
  // Shared, because the option targets point into it and the returned Prepare reads it after this
  // function has ended.
  auto options = std::make_shared<ReportOptions>();
  declared.push_back({.names = "FILE.jsonl",
                      .target = &options->paths,
                      .help = "the lines of one or more batches",
                      .required = true});
  declared.push_back({.names = "--group-by",
                      .target = &options->group_by,
                      .help =
                          "compare the runs by file, settings, family (folder or track) or module "
                          "(default: what differs)",
                      .type_name = "KEY"});
  declared.push_back(
      {.names = "--csv",
       .target = &options->csv,
       .help = "print the summary as CSV, exact figures, a row per group and outcome"});
  declared.push_back(
      {.names = "--plot",
       .target = &options->plot,
       .help = "draw the cactus plot of the runs (gnuplot): runs solved against fuel and "
               "seconds, one line per group",
       .type_name = "FILE.png"});
  return [options]() -> Work {
    auto request = std::make_shared<ReportRequest>();
    request->paths = options->paths;
    request->plot = options->plot;
    request->csv = options->csv;
    if (options->group_by)
      request->grouping = convert_argument("group-by", *options->group_by, grouping_from_text);
    // Names that cannot go into a plot are refused before anything is read.
    if (request->plot) {
      // Called for its check alone; the text it returns is not used here.
      plot_text(*request->plot, "the plot's file name");
      for (const std::string& path : request->paths)
        plot_text(path, "the batch file name");
    }
    std::vector<RunsOfFile> files;
    for (const std::string& path : options->paths)
      files.push_back({path, read_run_lines(path)});
    request->chosen = options->group_by.has_value();
    // Must come before the next line, which moves the files' runs into the groups and leaves
    // nothing to compare.
    if (!request->chosen) request->grouping = default_grouping(files);
    request->groups = group_runs(std::move(files), request->grouping);
    // The groups exist only now, so this check cannot join the name checks above; it still comes
    // before the Work prints anything.
    if (request->plot) check_plot(request->groups);
    return [request] { return report(*request); };
  };
}

} // namespace

// constinit makes the compiler insist on constant initialization, so the command is ready before
// any dynamic initializer runs.
constinit const Subcommand report_command{
    "report", "Prints the summary of batches' lines, and draws their cactus plot.", define_report,
    report_details};

} // namespace zel_host
