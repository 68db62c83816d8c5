// The progress of a batch on standard error: done / total, runs solved
// (either answer), exhausted (fuel or memory), timed out, crashed and failed
// with an error, the rate, the time elapsed and the time left. On a terminal
// one line redrawn in place, fitted to the terminal's width; otherwise (a
// log file, a pipe) a plain line at most every plain_interval seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zel_host {

struct Progress {
  static constexpr double plain_interval = 10; // seconds between two plain lines

  bool terminal = false; // standard error is one
  std::size_t total = 0, done = 0;
  std::size_t solved = 0, exhausted = 0, timed_out = 0, crashed = 0, errors = 0;
  std::size_t done_before = 0; // runs done before this process started
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double plain_at = plain_interval; // when the next plain line is due

  Progress(); // terminal when standard error is one
  // A run that ended with `outcome` and `answer`: solved when the answer is
  // SATISFIABLE or UNSATISFIABLE.
  void add(std::string_view outcome, std::string_view answer);
  // The whole line after `seconds` of this process's runs; the time left is
  // "--:--" until a run of this process has ended.
  std::string line(double seconds) const;
  // The line in fewer than `width` columns: the fields that matter least
  // go first (the counts that are 0, the bar, the rate, the time elapsed,
  // the other counts), then it is cut.
  std::string line(double seconds, std::size_t width) const;
  // The plain line, when one is due after `seconds`; then the next is due
  // plain_interval later. Empty when none is due.
  std::string plain_line(double seconds);
  void draw();
  void clear() const;
};

} // namespace zel_host
