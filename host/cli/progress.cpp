#include "host/cli/progress.h"

#include <unistd.h>

#include <cstdio>

#include "host/run/run_outcome.h"

namespace zel_host {
namespace {

// "m:ss", or "h:mm:ss" from an hour on.
std::string clock_text(double seconds) {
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

Progress::Progress() : shown(isatty(STDERR_FILENO) == 1) {}

void Progress::add(std::string_view outcome, std::string_view answer) {
  ++done;
  if (definite(answer)) ++solved;
  if (outcome == "fuel_exhausted" || outcome == "memory_exhausted") ++exhausted;
  if (outcome == "timed_out") ++timed_out;
  if (outcome == "crashed") ++crashed;
  if (outcome == "error") ++errors;
}

std::string Progress::line(double seconds) const {
  const std::size_t made = done - done_before;
  const double rate = seconds > 0 ? made / seconds : 0;
  const std::string left = made > 0 && rate > 0 ? clock_text((total - done) / rate) : "--:--";
  constexpr std::size_t width = 24;
  const std::size_t filled = total == 0 ? width : width * done / total;
  char text[256];
  std::snprintf(text, sizeof text,
                "[%-*s] %zu/%zu  solved %zu  exhausted %zu  timed out %zu  crashed %zu  errors "
                "%zu  %.1f/s  elapsed %s  left %s",
                static_cast<int>(width), std::string(filled, '#').c_str(), done, total, solved,
                exhausted, timed_out, crashed, errors, rate, clock_text(seconds).c_str(),
                left.c_str());
  return text;
}

void Progress::draw() const {
  if (!shown) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "\r%s\033[K", line(seconds).c_str());
  std::fflush(stderr);
}

void Progress::clear() const {
  if (shown) std::fprintf(stderr, "\r\033[K");
}

} // namespace zel_host
