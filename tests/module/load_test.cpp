// Loading the module takes no memory: it asks the host for nothing, its
// counters start at 0 (and it imports none of the C library's allocation
// functions: module_exports). Its own process, so that the load is the first.
// This host exports counters of the module's names as well, which the
// module must leave alone: its code updates its own.
#include <gtest/gtest.h>

#include "host/run/host_allocator.h"
#include "tests/module/module_host.h"

extern "C" {
std::int64_t __curr_memory_usage = 0;
std::int64_t __max_memory_usage = 0;
std::int64_t __total_memory_usage = 0;
}

TEST(ModuleLoad, TakesNoMemory) {
  const std::uint64_t requests = zel_host::allocation_requests();
  const zel_host::Module& loaded = zel_test::module();
  EXPECT_EQ(zel_host::allocation_requests(), requests);
  EXPECT_EQ(*loaded.curr_memory_usage, 0);
  EXPECT_EQ(*loaded.max_memory_usage, 0);
  EXPECT_EQ(*loaded.total_memory_usage, 0);
}

TEST(ModuleLoad, CountersOfTheHostsNamesAreNotTheModules) {
  const zel_host::Module& loaded = zel_test::module();
  zel_host::ReportLog log;
  const std::int64_t total = *loaded.total_memory_usage;
  EXPECT_EQ(zel_test::take_result(zel_test::call_module(zel_test::challenge_of(3, {{1, 2}}), log)),
            "");
  EXPECT_GT(*loaded.total_memory_usage, total);
  EXPECT_EQ(__total_memory_usage, 0);
  EXPECT_EQ(__max_memory_usage, 0);
  EXPECT_EQ(__curr_memory_usage, 0);
}
