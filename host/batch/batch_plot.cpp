#include "host/batch/batch_plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "common/failure.h"
#include "host/batch/batch_summary.h"

extern char** environ;

namespace zel_host {
namespace {

using zel_challenges::satisfiability::quote_text;
using zel_common::raise_failure;

// The lines a plot tells apart (by colour and dash).
constexpr std::size_t most_lines = 12;
// Between the labels of the lines in the script's third argument: a control
// character, which no label holds.
constexpr char label_separator = '\037';
// The marks of the percentiles have their values written beside them when a
// plot has at most this many lines; with more, the key alone gives them.
constexpr std::size_t most_written = 4;
// Seconds below this are drawn at it, on the logarithmic axis.
constexpr double least_seconds = 1e-6;

struct Line {
  std::string name;
  SolvedFigures figures; // all fuel 0 when unmetered
  std::size_t at_limit = 0;
  std::set<double> budgets, time_limits; // of its runs, each drawn across
};

std::vector<Line> lines_of(const std::vector<RunGroup>& groups) {
  std::vector<Line> lines;
  for (const RunGroup& group : groups) {
    Line& line = lines.emplace_back();
    line.name = group.label;
    for (const RunLine& run : group.runs) {
      line.figures.add(run);
      line.budgets.insert(static_cast<double>(run.settings.fuel));
      if (run.settings.time_limit) line.time_limits.insert(*run.settings.time_limit);
      if (run.outcome == "fuel_exhausted" || run.outcome == "memory_exhausted" ||
          run.outcome == "timed_out")
        ++line.at_limit;
    }
    line.figures.sort();
  }
  return lines;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// Where a value goes on the logarithmic axis.
std::string height(double value) {
  return number(std::max(value, least_seconds));
}

// The runs solved within each value: rows "k value".
std::string data_block(const std::string& name, const std::vector<double>& sorted) {
  std::string block = name + " << EOD\n";
  for (std::size_t k = 0; k < sorted.size(); ++k)
    block += std::to_string(k + 1) + " " + height(sorted[k]) + "\n";
  return block + "EOD\n";
}

// Line i's colour, of gnuplot's eight, and its dash, one per eight lines.
std::string colour(std::size_t i) {
  return std::to_string(i % 8 + 1);
}
std::string style(std::size_t i) {
  return "lw 2 lc " + colour(i) + " dt " + std::to_string(i / 8 + 1);
}

// The median and 90th percentile of a line, as the summary table gives
// them: a mark with its value where the curve reaches it, and the values (or
// "past the limit") for the key.
struct Percentiles {
  std::string marks, key;
};
Percentiles percentiles(const Line& line, const std::vector<double>& sorted, std::size_t index,
                        bool fuel, bool written) {
  const std::string unit = fuel ? "" : " s";
  Percentiles found;
  for (const auto& [fraction, name] : {std::pair{0.5, "median"}, std::pair{0.9, "p90"}}) {
    const std::optional<Percentile> at = percentile(sorted, line.figures.runs, fraction);
    if (!at) continue;
    const std::string text = std::string(name) + " " + percentile_text(at, !fuel);
    found.key += ", " + text + (at->past_limit ? "" : unit);
    if (at->past_limit) continue;
    // Marks on the right half are written to their left, inside the frame.
    const bool right = 2 * at->rank > line.figures.runs;
    found.marks += "set label '" + (written ? text + unit : "") + "' at " +
                   std::to_string(at->rank) + "," + height(at->value) + (right ? " right" : "") +
                   " point pt 7 ps 1 lc " + colour(index) +
                   (right ? " offset -1,-0.6" : " offset 1,-0.6") + " front\n";
  }
  return found;
}

// One panel: every line's solved runs against the values in `which`, the
// limits drawn across.
std::string panel(const std::vector<Line>& lines, bool fuel) {
  const std::string unit = fuel ? "" : " s";
  std::string script_range;
  std::size_t most = 0;
  double limit = 0, low = HUGE_VAL, high = 0;
  std::set<double> limits;
  for (const Line& line : lines) {
    most = std::max(most, line.figures.runs);
    limits.merge(std::set(fuel ? line.budgets : line.time_limits));
    for (double value : fuel ? line.figures.fuel : line.figures.seconds)
      if (!fuel || value > 0) // no fuel figures of unmetered runs
        low = std::min(low, std::max(value, least_seconds)), high = std::max(high, value);
  }
  limits.erase(0);
  if (!limits.empty()) limit = *limits.rbegin();
  // Whole decades, the limit within them.
  high = std::max(high, limit);
  if (!(low <= high)) low = high = limit > 0 ? limit : 1;
  script_range = "set yrange [" + number(std::pow(10, std::floor(std::log10(low)))) + ":" +
                 number(std::pow(10, std::floor(std::log10(high)) + 1)) + "]\n";
  std::string script = "unset label\nunset arrow\n" + script_range;
  script += std::string("set ylabel '") + (fuel ? "fuel used" : "seconds") + "'\n";
  script += "set xrange [0:" + std::to_string(most + 1) + "]\n";
  // Every line's limits, each drawn across once.
  for (double each : limits) {
    const std::string name = fuel ? "budget " : "timeout ";
    script += "set arrow from graph 0, first " + number(each) + " to graph 1, first " +
              number(each) + " nohead dt 2 lw 2 lc rgb 'gray40' front\n";
    const std::string value = fuel ? fuel_text(each) : seconds_text(each);
    script += "set label '" + name + value + unit + "' at graph 0.02, first " + number(each) +
              " offset 0,0.7 front\n";
  }
  std::string plots;
  bool unmetered = false, drawn = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const SolvedFigures& figures = lines[i].figures;
    const std::vector<double>& sorted = fuel ? figures.fuel : figures.seconds;
    // An unmetered module solves without using fuel: it has no fuel line.
    if (fuel && !sorted.empty() && sorted.back() == 0) {
      unmetered = true;
      continue;
    }
    const Percentiles marked = percentiles(lines[i], sorted, i, fuel, lines.size() <= most_written);
    script += marked.marks;
    // A line that solved nothing is in the key all the same.
    std::string curve = "1/0";
    if (!sorted.empty()) {
      curve = std::string(fuel ? "$fuel" : "$seconds") + std::to_string(i);
      script += data_block(curve, sorted);
      curve += " using 1:2";
      drawn = true;
    }
    // The key: the line's label (from the script's arguments), its counts
    // and percentiles.
    const std::string counts =
        ": " + std::to_string(figures.solved()) + "/" + std::to_string(figures.runs) + " solved (" +
        std::to_string(figures.satisfiable) + " SAT, " + std::to_string(figures.unsatisfiable) +
        " UNSAT), " + std::to_string(lines[i].at_limit) + " at the limit" + marked.key;
    plots += std::string(plots.empty() ? "plot " : ", ") + curve + " with steps " + style(i) +
             " title (label(" + std::to_string(i + 1) + ").'" + counts + "') noenhanced";
  }
  // A panel without a curve says why.
  if (!drawn)
    script += std::string("set label '") +
              (unmetered ? "no fuel figures (unmetered)" : "no run solved") +
              "' at graph 0.5, graph 0.75 center front\n";
  if (plots.empty()) plots = "plot 1/0 notitle";
  return script + plots + "\n";
}

std::string cactus_script(const std::vector<Line>& lines) {
  std::string script = "set terminal pngcairo size 1600,800 enhanced\n";
  // ARG1 is the file name: "./" before a relative one, so that a name
  // starting with '|' is a file and not a command to write to.
  script += "set output (ARG1[1:1] eq '/' ? ARG1 : './'.ARG1)\n";
  script += "set multiplot layout 1,2 title 'Runs solved: '.ARG2 noenhanced\n";
  script += "set xlabel 'runs solved'\nset logscale y 10\nset format y '10^{%L}'\n";
  script += "set ytics 10\nset mytics 10\nset grid xtics ytics\n";
  script += "set key outside bottom center vertical Left reverse font ',9'\n";
  // The lines' labels, from the third argument.
  script += "separator = \"\\037\"\n";
  script += "label_in(s, n) = n <= 1 ? (strstrt(s, separator) > 0 ? s[1:strstrt(s, separator) - "
            "1] : s) : label_in(s[strstrt(s, separator) + 1:], n - 1)\n";
  script += "label(n) = label_in(ARG3, n)\n";
  return script + panel(lines, true) + panel(lines, false) + "unset multiplot\n";
}

// Runs gnuplot on `script` with `arguments` as ARG1, ARG2, ...: no shell,
// and no outside text in the script.
void run_gnuplot(const std::string& script, const std::vector<std::string>& arguments) {
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) raise_failure("cannot make a pipe for gnuplot");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  std::vector<std::string> words = {"gnuplot", "-c", "/dev/stdin"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  if (failed != 0) {
    close(input[1]);
    raise_failure(std::string("cannot run gnuplot: ") + std::strerror(failed));
  }
  // gnuplot may stop reading early; its status says what went wrong then.
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  for (std::size_t written = 0; written < script.size();) {
    const ssize_t n = write(input[1], script.data() + written, script.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(input[1]);
  std::signal(SIGPIPE, old_pipe);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    raise_failure("gnuplot failed to draw " + quote_text(arguments.front()));
}

} // namespace

std::string cactus_script(const std::vector<RunGroup>& groups) {
  return cactus_script(lines_of(groups));
}

const std::string& plot_text(const std::string& text, const std::string& what) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    raise_failure(what + " " + quote_text(text) + " holds a control character");
  return text;
}

void check_plot(const std::vector<RunGroup>& groups) {
  if (groups.size() > most_lines)
    raise_failure("the runs fall in " + std::to_string(groups.size()) + " groups; a plot shows " +
                  std::to_string(most_lines) + " at most");
  for (const RunGroup& group : groups)
    plot_text(group.label, "the label");
}

void draw_cactus(const std::vector<RunGroup>& groups, const std::string& png,
                 const std::string& title) {
  check_plot(groups);
  std::string labels;
  for (const RunGroup& group : groups)
    labels += (labels.empty() ? "" : std::string(1, label_separator)) + group.label;
  run_gnuplot(cactus_script(lines_of(groups)), {plot_text(png, "the plot's file name"),
                                                plot_text(title, "the plot's title"), labels});
}

} // namespace zel_host
