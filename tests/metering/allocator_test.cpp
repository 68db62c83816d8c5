// Memory accounting in front of the host allocator (the one exported by
// host/run/host_allocator.cpp, linked into this test).
#include <gtest/gtest.h>

#include "host/run/host_allocator.h"
#include "metering/allocator.h"

namespace {

struct Counters {
  std::int64_t current, peak, total;
  bool operator==(const Counters&) const = default;
};

Counters counters() {
  return {__curr_memory_usage, __max_memory_usage, __total_memory_usage};
}

class Accounting : public testing::Test {
protected:
  // The counters are globals that outlive a test, so each test of this fixture starts them from
  // zero.
  void SetUp() override { __curr_memory_usage = __max_memory_usage = __total_memory_usage = 0; }
};

} // namespace

// The peak is taken before a request is added: the first sees 0, the second 100, and the 150
// reached afterwards is not recorded because no further request follows.
TEST_F(Accounting, PeakSamplesTheUsageBeforeEachRequest) {
  void* first = zel_metering::allocate(100, 16);
  EXPECT_EQ(counters(), (Counters{100, 0, 100}));
  void* second = zel_metering::allocate_zeroed(50, 16);
  EXPECT_EQ(counters(), (Counters{150, 100, 150}));
  EXPECT_EQ(static_cast<unsigned char*>(second)[49], 0);
  zel_metering::release(first, 100, 16);
  zel_metering::release(second, 50, 16);
  EXPECT_EQ(counters(), (Counters{0, 100, 150}));
}

// Growing by 60 takes the total from 100 to 160. Shrinking adds nothing to it, but still samples
// the usage of 160 as the peak.
TEST_F(Accounting, ReallocationCountsTheDifference) {
  auto* block = static_cast<unsigned char*>(zel_metering::allocate(100, 64));
  block[99] = 7;
  block = static_cast<unsigned char*>(zel_metering::reallocate(block, 100, 64, 160));
  EXPECT_EQ(counters(), (Counters{160, 100, 160}));
  EXPECT_EQ(block[99], 7);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  block = static_cast<unsigned char*>(zel_metering::reallocate(block, 160, 64, 100));
  EXPECT_EQ(counters(), (Counters{100, 160, 160}));
  zel_metering::release(block, 100, 64);
  EXPECT_EQ(counters(), (Counters{0, 160, 160}));
}

TEST_F(Accounting, ReleasingAHostBlockCanDriveTheUsageBelowZero) {
  // Taken straight from the host, so no counter rose for it and the release subtracts 40 from 0.
  void* host_block = zel_host_allocate(40, 1);
  zel_metering::release(host_block, 40, 1);
  EXPECT_EQ(counters(), (Counters{-40, 0, 0}));
}

// The 8-byte request passes and the second, of 24 bytes, is refused; the differing sizes show in
// the message which one it was. The statement runs in a child process, so the refusal does not
// reach other tests.
TEST(AccountingDeathTest, RefusedRequestGoesToTheHostHandler) {
  EXPECT_EXIT(
      {
        zel_host::refuse_allocation_request(2);
        zel_metering::allocate(8, 8);
        zel_metering::allocate(24, 32);
      },
      testing::ExitedWithCode(zel_host::allocation_refused_status),
      "refused 24 bytes \\(alignment 32\\)");
}
