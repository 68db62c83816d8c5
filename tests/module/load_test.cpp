// Loading the module takes no memory: it asks the host for nothing, its
// counters start at 0 (and it imports none of the C library's allocation
// functions: module_exports). Its own process, so that the load is the first.
#include <gtest/gtest.h>

#include "host/host_allocator.h"
#include "tests/module/module_host.h"

TEST(ModuleLoad, TakesNoMemory) {
  const std::uint64_t requests = zel_host::allocation_requests();
  const zel_host::Module& loaded = zel_test::module();
  EXPECT_EQ(zel_host::allocation_requests(), requests);
  EXPECT_EQ(*loaded.curr_memory_usage, 0);
  EXPECT_EQ(*loaded.max_memory_usage, 0);
  EXPECT_EQ(*loaded.total_memory_usage, 0);
}
