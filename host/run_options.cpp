/*
 * Turns the texts of --fuel and --jobs into bounded integers through number_from_text, and loads
 * the module named by --module or, without it, the default one.
 */
#include "host/run_options.h"

#include <limits>

#include "challenges/failure.h"
#include "host/solve_run.h"

namespace zel_host {

std::int64_t fuel_from_text(const std::string& text) {
  return static_cast<std::int64_t>(
      number_from_text(text, std::numeric_limits<std::int64_t>::max()));
}

unsigned jobs_from_text(const std::string& text) {
  const std::uint64_t jobs = number_from_text(text, 4096);
  // The cap of 4096 bounds only the top, so zero is refused here.
  if (jobs == 0) zel_challenges::raise_failure("at least one job is needed");
  return static_cast<unsigned>(jobs);
}

LoadedModule module_of(const Arguments& arguments) {
  LoadedModule loaded;
  loaded.path = arguments.has("module") ? arguments.value("module") : default_module_path();
  loaded.module = load_module(loaded.path);
  return loaded;
}

} // namespace zel_host
