// The progress line of a batch on standard error, redrawn in place when
// standard error is a terminal and silent otherwise: done / total, runs
// solved (either answer), exhausted (fuel or memory), timed out, crashed and
// failed with an error, the rate, the time elapsed and the time left.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace zel_host {

struct Progress {
  bool shown = false;
  std::size_t total = 0, done = 0;
  std::size_t solved = 0, exhausted = 0, timed_out = 0, crashed = 0, errors = 0;
  std::size_t done_before = 0; // runs done before this process started
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  Progress(); // shown when standard error is a terminal
  // A run that ended with `outcome` and `answer`: solved when the answer is
  // SATISFIABLE or UNSATISFIABLE.
  void add(std::string_view outcome, std::string_view answer);
  // The line after `seconds` of this process's runs; the time left is
  // "--:--" until a run of this process has ended.
  std::string line(double seconds) const;
  void draw() const;
  void clear() const;
};

} // namespace zel_host
