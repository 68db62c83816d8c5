/*
 * Counts run outcomes and redraws one status line in place on standard error. Whether that is a
 * terminal is settled once, at construction; if not, draw and clear write nothing while add still
 * counts.
 */
#include "host/progress.h"

#include <unistd.h>

#include <cstdio>

namespace zel_host {

Progress::Progress() : shown(isatty(STDERR_FILENO) == 1) {}

void Progress::add(const std::string& outcome) {
  ++done;
  if (outcome == "solved") ++solved;
  if (outcome == "fuel_exhausted") ++exhausted;
  if (outcome == "error" || outcome == "crashed" || outcome == "timed_out") ++errors;
}

void Progress::draw() const {
  if (!shown) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // With 30 of 130 done, 10 of them in done_before, 5 seconds give 4.0/s and 0:25 left.
  const double rate = seconds > 0 ? (done - done_before) / seconds : 0;
  const int left = rate > 0 ? static_cast<int>((total - done) / rate) : 0;
  constexpr int width = 24;
  // An empty total shows a full bar instead of dividing by zero.
  const int filled = total == 0 ? width : static_cast<int>(width * done / total);
  std::fprintf(
      stderr, "\r[%-*s] %zu/%zu  solved %zu  exhausted %zu  errors %zu  %.1f/s  left %d:%02d\033[K",
      width, std::string(filled, '#').c_str(), done, total, solved, exhausted, errors, rate,
      left / 60, left % 60);
  std::fflush(stderr);
}

void Progress::clear() const {
  if (shown) std::fprintf(stderr, "\r\033[K");
}

} // namespace zel_host
