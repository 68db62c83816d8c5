// A solve whose allocation the host allocator refuses ends its worker with
// the refusal status, and leaves the counters of that moment behind, which
// solve and batch report as memory_exhausted.
#include <gtest/gtest.h>

#include "host/batch/batch_run.h"
#include "host/run/host_allocator.h"
#include "host/run/solve_run.h"
#include "host/run/workers.h"

using namespace zel_host;

namespace {

const Module& module() {
  static const Module loaded = load_module(ZEL_MODULE_PATH);
  return loaded;
}

const BatchSettings settings{{}, {200, 4200}, 1'000'000'000, std::nullopt, {}};

// The worker of nonce 0 with the k-th request of the module refused.
WorkerEnd refused_run(std::uint64_t k) {
  WorkerEnd end;
  run_workers(
      1, {},
      [&](std::size_t) {
        refuse_allocation_request(k);
        return solve_in_worker(module(), settings, 0);
      },
      [&](std::size_t, const WorkerEnd& ended) { end = ended; }, [] {});
  return end;
}

} // namespace

TEST(MemoryRefusal, TheCountersOfTheRefusalAreReported) {
  for (std::uint64_t k : {1, 2, 5}) {
    SCOPED_TRACE(k);
    const WorkerEnd end = refused_run(k);
    ASSERT_EQ(end.kind, WorkerEnd::Kind::exited);
    EXPECT_EQ(end.code, allocation_refused_status);
    EXPECT_NE(end.err.find("the host allocator refused"), std::string::npos) << end.err;
    const std::optional<Json> report = refusal_report(end.out);
    ASSERT_TRUE(report) << end.out;
    EXPECT_GT((*report)["refused"]["size"].get<std::uint64_t>(), 0u);
    EXPECT_GT((*report)["refused"]["alignment"].get<std::uint64_t>(), 0u);
    // Some fuel is spent before any allocation; the blocks held at the
    // refusal are those granted before it.
    EXPECT_GT((*report)["fuel_used"].get<std::int64_t>(), 0);
    EXPECT_EQ((*report)["fuel_used"].get<std::int64_t>() +
                  (*report)["fuel_remaining"].get<std::int64_t>(),
              settings.fuel);
    // The figures of the refusal line are those of a returned call, in their order.
    Json figures = {{"refused", nullptr}};
    add_figures(figures, SolveRun{});
    figures.erase("seconds");
    const auto names = [](const Json& json) {
      std::vector<std::string> found;
      for (const auto& [name, value] : json.items())
        found.push_back(name);
      return found;
    };
    EXPECT_EQ(names(*report), names(figures));
    EXPECT_EQ(names((*report)["memory"]), names(figures["memory"]));
    EXPECT_EQ(names((*report)["memory_counters"]), names(figures["memory_counters"]));
    const Json& memory = (*report)["memory"];
    EXPECT_EQ(memory["current"], (*report)["memory_counters"]["current"]);
    EXPECT_GE(memory["total"].get<std::int64_t>(), memory["current"].get<std::int64_t>());

    const Json line = line_of(settings, 0, end);
    EXPECT_EQ(line["outcome"], "memory_exhausted");
    EXPECT_EQ(line["refused"], (*report)["refused"]);
    EXPECT_EQ(line["memory_counters"], (*report)["memory_counters"]);
    EXPECT_EQ(line["verified"], false);
  }
}

TEST(MemoryRefusal, NoReportWithoutItsLine) {
  for (const std::string out :
       {"", "\n", "{\"refused\":", "{\"refused\":1}", "x\n{\"refused\":{}}"})
    EXPECT_FALSE(refusal_report(out)) << out;
  EXPECT_TRUE(refusal_report("x\n{\"refused\":{}}\n"));
}
