/*
 * Turns the counters that add keeps into one line of text. A single formatter, text_of, serves
 * every form of the line and leaves out more at each Shown step; the fitted line tries the steps
 * in turn until one fits, while the plain line uses a fixed step without the bar. draw takes the
 * time since start and picks the form by whether standard error is a terminal.
 */
#include "host/cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "host/run/run_outcome.h"

namespace zel_host {
namespace {

// "m:ss", or "h:mm:ss" from an hour on.
std::string clock_text(double seconds) {
  // Fractions of a second are dropped: 125.9 gives "2:05", and 3725 gives "1:02:05".
  const auto whole = static_cast<unsigned long long>(seconds);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  return text;
}

} // namespace

Progress::Progress() : terminal(isatty(STDERR_FILENO) == 1) {}

// The answer and the outcome are judged apart. An outcome not named here raises only done, and
// solved if the answer is definite.
void Progress::add(std::string_view outcome, std::string_view answer) {
  ++done;
  if (definite(answer)) ++solved;
  if (outcome == "fuel_exhausted" || outcome == "memory_exhausted") ++exhausted;
  if (outcome == "timed_out") ++timed_out;
  if (outcome == "crashed") ++crashed;
  if (outcome == "error") ++errors;
}

namespace {

// How much of the line to show: each step leaves out more.
enum class Shown { all, nonzero_counts, short_bar, no_bar, no_rate, no_elapsed, solved_only };

// The comparisons with shown rely on the order of the Shown values, so a new step must go in at
// its place in that order.
std::string text_of(const Progress& p, double seconds, Shown shown) {
  // The rate counts only this process's runs. With 40 of 100 done, 20 of them before the start, 10
  // seconds give 2.0/s and 0:30 left for the other 60.
  const std::size_t made = p.done - p.done_before;
  const double rate = seconds > 0 ? made / seconds : 0;
  const std::string left = made > 0 && rate > 0 ? clock_text((p.total - p.done) / rate) : "--:--";
  std::string text;
  const auto add = [&](const std::string& field) {
    text += (text.empty() || text.back() == ' ' ? "" : "  ") + field;
  };
  if (shown < Shown::no_bar) {
    const std::size_t width = shown < Shown::short_bar ? 24 : 10;
    // An empty batch shows a full bar and avoids dividing by zero. Otherwise 40 of 100 fills 24 *
    // 40 / 100 = 9 cells. done must not exceed total, or the padding's unsigned subtraction would
    // wrap.
    const std::size_t filled = p.total == 0 ? width : width * p.done / p.total;
    text = "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
  }
  add(std::to_string(p.done) + "/" + std::to_string(p.total));
  add("solved " + std::to_string(p.solved));
  const std::pair<const char*, std::size_t> counts[] = {{"exhausted", p.exhausted},
                                                        {"timed out", p.timed_out},
                                                        {"crashed", p.crashed},
                                                        {"errors", p.errors}};
  if (shown < Shown::solved_only)
    for (const auto& [name, count] : counts)
      if (shown == Shown::all || count > 0) add(name + (" " + std::to_string(count)));
  char number[32];
  std::snprintf(number, sizeof number, "%.1f/s", rate);
  if (shown < Shown::no_rate) add(number);
  if (shown < Shown::no_elapsed) add("elapsed " + clock_text(seconds));
  add("left " + left);
  return text;
}

// The terminal's width in columns, or 80 when it does not say.
std::size_t terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

} // namespace

std::string Progress::line(double seconds) const {
  return text_of(*this, seconds, Shown::all);
}

// A width of 80 allows at most 79 characters, and a width of 0 gives an empty line.
std::string Progress::line(double seconds, std::size_t width) const {
  std::string text;
  for (Shown shown : {Shown::all, Shown::nonzero_counts, Shown::short_bar, Shown::no_bar,
                      Shown::no_rate, Shown::no_elapsed, Shown::solved_only}) {
    text = text_of(*this, seconds, shown);
    if (text.size() < width) return text;
  }
  return text.substr(0, width > 0 ? width - 1 : 0);
}

std::string Progress::plain_line(double seconds) {
  if (seconds < plain_at) return "";
  // Skips the intervals that passed without a call: at 34 seconds one line is given and the next
  // is due at 40, not a burst of late ones.
  while (plain_at <= seconds)
    plain_at += plain_interval;
  return text_of(*this, seconds, Shown::no_bar);
}

void Progress::draw() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (terminal) {
    // Within the width, so that the line never wraps and a repaint stays on it.
    std::fprintf(stderr, "\r%s\033[K", line(seconds, terminal_width()).c_str());
  } else if (const std::string plain = plain_line(seconds); !plain.empty()) {
    // The carriage return goes back to the line's start, and on a terminal the erase code clears
    // what a longer earlier line left; here, off a terminal, each line simply ends.
    std::fprintf(stderr, "%s\n", plain.c_str());
  }
  std::fflush(stderr);
}

void Progress::clear() const {
  if (terminal) std::fprintf(stderr, "\r\033[K");
}

} // namespace zel_host
