#include "host/batch_plot.h"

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

#include "challenges/failure.h"
#include "host/batch_summary.h"

extern char** environ;

namespace zel_host {
namespace {

using zel_challenges::raise_failure;
using zel_challenges::satisfiability::quote_text;

// gnuplot takes nine script arguments: the output, the title, the modules.
constexpr std::size_t most_lines = 7;
// Seconds below this are drawn at it, on the logarithmic axis.
constexpr double least_seconds = 1e-6;

struct Line {
  std::string name;
  std::size_t runs = 0, at_limit = 0;
  std::vector<double> fuel, seconds; // of the solved runs; no fuel when unmetered
  double budget = 0, timeout = 0;    // the largest of the runs
};

std::vector<Line> lines_of(const std::vector<RunLine>& runs) {
  std::map<std::string, Line> by_module;
  for (const RunLine& run : runs) {
    const ModuleIdentity& module = run.settings.module;
    const std::string name = std::filesystem::path(module.path).filename().string() + " " +
                             module.architecture + " " + module.sha256.substr(0, 8);
    Line& line = by_module[name];
    line.name = name;
    ++line.runs;
    line.budget = std::max(line.budget, static_cast<double>(run.settings.fuel));
    line.timeout = std::max(line.timeout, run.timeout.value_or(0));
    if (run.outcome == "fuel_exhausted" || run.outcome == "memory_exhausted" ||
        run.outcome == "timed_out")
      ++line.at_limit;
    if (run.outcome != "solved") continue;
    if (run.fuel_used.value_or(0) > 0) line.fuel.push_back(static_cast<double>(*run.fuel_used));
    line.seconds.push_back(std::max(run.seconds, least_seconds));
  }
  std::vector<Line> lines;
  for (auto& [name, line] : by_module) {
    std::sort(line.fuel.begin(), line.fuel.end());
    std::sort(line.seconds.begin(), line.seconds.end());
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// The runs solved within each value: rows "k value".
std::string data_block(const std::string& name, const std::vector<double>& sorted) {
  std::string block = name + " << EOD\n";
  for (std::size_t k = 0; k < sorted.size(); ++k)
    block += std::to_string(k + 1) + " " + number(sorted[k]) + "\n";
  return block + "EOD\n";
}

// The median and 90th percentile over all runs of a line, the unsolved
// ones counted as beyond every value: a mark with its value where the curve
// reaches it, and the values (or "past the limit") for the key.
struct Percentiles {
  std::string marks, key;
};
Percentiles percentiles(const Line& line, const std::vector<double>& sorted, std::size_t index,
                        const std::string& unit) {
  Percentiles found;
  for (const auto& [fraction, name] : {std::pair{0.5, "median"}, std::pair{0.9, "p90"}}) {
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * line.runs));
    if (rank == 0) continue;
    if (rank > sorted.size()) {
      found.key += std::string(", ") + name + " past the limit";
      continue;
    }
    const std::string value = number(sorted[rank - 1]);
    found.key += std::string(", ") + name + " " + value + unit;
    found.marks += "set label '" + std::string(name) + " " + value + unit + "' at " +
                   std::to_string(rank) + "," + value + " point pt 7 ps 1 lc " +
                   std::to_string(index + 1) + " offset 1,-0.6 front\n";
  }
  return found;
}

// One panel: every line's solved runs against the values in `which`, the
// limit drawn across.
std::string panel(const std::vector<Line>& lines, bool fuel) {
  const std::string unit = fuel ? "" : " s";
  std::string script_range;
  std::size_t most = 0;
  double limit = 0, low = HUGE_VAL, high = 0;
  for (const Line& line : lines) {
    most = std::max(most, line.runs);
    limit = std::max(limit, fuel ? line.budget : line.timeout);
    for (double value : fuel ? line.fuel : line.seconds)
      low = std::min(low, value), high = std::max(high, value);
  }
  // Whole decades, the limit within them.
  high = std::max(high, limit);
  if (!(low <= high)) low = high = 1;
  script_range = "set yrange [" + number(std::pow(10, std::floor(std::log10(low)))) + ":" +
                 number(std::pow(10, std::floor(std::log10(high)) + 1)) + "]\n";
  std::string script = "unset label\nunset arrow\n" + script_range;
  script += std::string("set ylabel '") + (fuel ? "fuel used" : "seconds") + "'\n";
  script += "set xrange [0:" + std::to_string(most + 1) + "]\n";
  // Each line's limit, drawn across once.
  std::set<double> limits;
  for (const Line& line : lines)
    if (const double each = fuel ? line.budget : line.timeout; each > 0) limits.insert(each);
  for (double each : limits) {
    const std::string name = fuel ? "budget " : "timeout ";
    script += "set arrow from graph 0, first " + number(each) + " to graph 1, first " +
              number(each) + " nohead dt 2 lw 2 lc rgb 'gray40' front\n";
    script += "set label '" + name + number(each) + unit + "' at graph 0.02, first " +
              number(each) + " offset 0,0.7 front\n";
  }
  std::string plots;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::vector<double>& sorted = fuel ? lines[i].fuel : lines[i].seconds;
    // An unmetered module solves without using fuel: it has no fuel line.
    if (fuel && sorted.empty() && !lines[i].seconds.empty()) continue;
    const Percentiles marked = percentiles(lines[i], sorted, i, unit);
    script += marked.marks;
    if (sorted.empty()) continue;
    const std::string block = std::string(fuel ? "$fuel" : "$seconds") + std::to_string(i);
    script += data_block(block, sorted);
    // The key: the module's name (a script argument), its counts and percentiles.
    const std::string counts = ": " + std::to_string(sorted.size()) + "/" +
                               std::to_string(lines[i].runs) + " solved, " +
                               std::to_string(lines[i].at_limit) + " at the limit" + marked.key;
    plots += std::string(plots.empty() ? "plot " : ", ") + block +
             " using 1:2 with steps lw 2 lc " + std::to_string(i + 1) + " title (ARG" +
             std::to_string(i + 3) + ".'" + counts + "') noenhanced";
  }
  if (plots.empty()) // only unmetered modules: a panel that says so
    plots = "set label 'no fuel figures' at graph 0.5, graph 0.5 center\n"
            "plot 1 notitle lc rgb 'white'";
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

const std::string& plot_text(const std::string& text, const std::string& what) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    raise_failure(what + " " + quote_text(text) + " holds a control character");
  return text;
}

void draw_cactus(const std::vector<RunLine>& runs, const std::string& png,
                 const std::string& title) {
  const std::vector<Line> lines = lines_of(runs);
  if (std::all_of(lines.begin(), lines.end(),
                  [](const Line& line) { return line.seconds.empty(); }))
    raise_failure("no solved runs to plot");
  if (lines.size() > most_lines)
    raise_failure("the runs come from " + std::to_string(lines.size()) + " modules; a plot shows " +
                  std::to_string(most_lines) + " at most");
  std::vector<std::string> arguments = {plot_text(png, "the plot's file name"),
                                        plot_text(title, "the plot's title")};
  for (const Line& line : lines)
    arguments.push_back(plot_text(line.name, "the module"));
  run_gnuplot(cactus_script(lines), arguments);
}

} // namespace zel_host
