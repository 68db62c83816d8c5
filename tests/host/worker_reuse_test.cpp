// Runs made one after another in a reused worker are recorded as each would
// be in a process of its own: the module's counters carry the worker's
// earlier runs, and the lines must not show it.
#include <gtest/gtest.h>

#include "host/batch/batch_run.h"
#include "host/run/solve_run.h"
#include "host/run/workers.h"

using namespace zel_host;

namespace {

const Module& module() {
  static const Module loaded = load_module(ZEL_MODULE_PATH);
  return loaded;
}

struct Planned {
  BatchSettings settings;
  Instance instance;
};

// The line of each run, without its time, made by workers that serve runs
// one after another (`reused`) or by a process per run.
std::vector<Json> lines_of(const std::vector<Planned>& runs, bool reused) {
  std::vector<Json> lines(runs.size());
  WorkerOptions options;
  if (reused) options.reuse = ready_for_another_run;
  run_workers(
      runs.size(), options,
      [&](std::size_t i) { return solve_in_worker(module(), runs[i].settings, runs[i].instance); },
      [&](std::size_t i, const WorkerEnd& end) {
        lines[i] = line_of(runs[i].settings, runs[i].instance, end);
        lines[i].erase("seconds");
      },
      [] {});
  return lines;
}

BatchSettings settings_of(std::uint64_t n, std::uint32_t permille, std::int64_t fuel,
                          std::optional<std::string> hyperparameters = std::nullopt) {
  BatchSettings settings;
  settings.track = {n, permille};
  settings.fuel = fuel;
  settings.hyperparameters = std::move(hyperparameters);
  return settings;
}

} // namespace

// The same run first in a worker and after 100 others, larger ones whose
// peaks pass its own (and which all solve, so that the worker serves them
// all): the same line, and the line of a process of its own.
// The others hand the module a hyperparameter text, whose release lowers the
// current usage with no rise to match, so the worker's counters drift.
TEST(WorkerReuse, ARunIsRecordedAsInAProcessOfItsOwn) {
  constexpr std::int64_t ample = 1'000'000'000;
  BatchSettings refused = settings_of(50, 4000, ample);
  refused.memory_limit = 2000;
  const struct {
    const char* name;
    BatchSettings settings;
    const char* outcome;
  } cases[] = {
      {"solved", settings_of(50, 4000, ample), "solved"},
      {"solved with a text", settings_of(50, 4000, ample, "{\"a\":[1,2,3]}"), "solved"},
      {"error", settings_of(50, 4000, ample, "[1]"), "error"},
      {"fuel exhausted", settings_of(50, 4000, 20'000), "fuel_exhausted"},
      {"memory refused", refused, "memory_exhausted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Planned> runs = {{c.settings, 7}};
    for (std::uint64_t nonce = 0; nonce < 100; ++nonce)
      runs.push_back({settings_of(200, 3000, ample, "{\"other\":true}"), nonce});
    runs.push_back({c.settings, 7});
    const std::vector<Json> reused = lines_of(runs, true);
    const std::vector<Json> fresh = lines_of({runs.front()}, false);
    EXPECT_EQ(fresh[0]["outcome"], c.outcome) << fresh[0].dump();
    EXPECT_EQ(reused.front(), fresh[0]);
    EXPECT_EQ(reused.back(), fresh[0]);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i)
      ASSERT_EQ(reused[i]["outcome"], "solved") << i << ": " << reused[i].dump();
  }
}
