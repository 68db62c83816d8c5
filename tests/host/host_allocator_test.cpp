// The host allocator's memory budget and its two kinds of blocks (small
// ones, and mappings of their own from 2 MiB on).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/run/host_allocator.h"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Each test starts with nothing held by it and the budget it sets.
class Budget : public testing::Test {
protected:
  void SetUp() override { start = zel_host::memory_held(); }
  void TearDown() override { zel_host::set_memory_limit(zel_host::default_memory_limit()); }
  std::uint64_t start = 0;
};

TEST_F(Budget, RequestsPastTheLimitAreRefusedAndRecorded) {
  zel_host::set_memory_limit(start + 1000);
  const std::uint64_t refusals = zel_host::refused_request().count;
  void* first = zel_host_allocate(600, 8);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(zel_host::memory_held(), start + 600);
  EXPECT_EQ(zel_host_allocate(401, 8), nullptr);
  EXPECT_EQ(zel_host_allocate_zeroed(401, 64), nullptr);
  const zel_host::RefusedRequest refusal = zel_host::refused_request();
  EXPECT_EQ(refusal.count, refusals + 2);
  EXPECT_EQ(refusal.size, 401u);
  EXPECT_EQ(refusal.held, start + 600);
  void* second = zel_host_allocate(400, 8); // exactly up to the limit
  ASSERT_NE(second, nullptr);
  // A reallocation that grows past the limit keeps the block and the budget;
  // one that shrinks always succeeds.
  EXPECT_EQ(zel_host_reallocate(first, 600, 8, 601), nullptr);
  EXPECT_EQ(zel_host::memory_held(), start + 1000);
  first = zel_host_reallocate(first, 600, 8, 100);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(zel_host::memory_held(), start + 500);
  zel_host_release(first, 100, 8);
  zel_host_release(second, 400, 8);
  EXPECT_EQ(zel_host::memory_held(), start);
}

// Threads that allocate at once each draw from the budget ahead of their
// requests: together they never pass the limit, a refusal comes at most the
// others' reserves (128 KiB each) early, and a thread that ends gives its
// reserve back.
TEST_F(Budget, ThreadsTogetherStayWithinTheLimit) {
  constexpr int threads = 6;
  constexpr std::size_t block = 1000;
  constexpr std::uint64_t slack = 128 << 10;
  const std::uint64_t limit = start + 4 * mib;
  zel_host::set_memory_limit(limit);
  std::vector<std::vector<void*>> blocks(threads);
  std::atomic<int> started = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (++started; started < threads;) {
      }
      // Allocates until refused, releases a few and allocates again, so
      // that reserves move between the threads and the shared count.
      for (int round = 0; round < 3; ++round) {
        while (void* taken = zel_host_allocate(block, 8))
          blocks[t].push_back(taken);
        for (int i = 0; i < 50 && !blocks[t].empty(); ++i) {
          zel_host_release(blocks[t].back(), block, 8);
          blocks[t].pop_back();
        }
      }
      while (void* taken = zel_host_allocate(block, 8))
        blocks[t].push_back(taken);
    });
  for (std::thread& worker : workers)
    worker.join();
  std::uint64_t granted = 0;
  for (const std::vector<void*>& mine : blocks)
    granted += mine.size() * block;
  EXPECT_LE(start + granted, limit);
  EXPECT_GE(start + granted + block + (threads - 1) * slack, limit);
  EXPECT_EQ(zel_host::memory_held(), start + granted);
  for (const std::vector<void*>& mine : blocks)
    for (void* taken : mine)
      zel_host_release(taken, block, 8);
  EXPECT_EQ(zel_host::memory_held(), start);
  // Nothing of the ended threads' reserves is left drawn.
  void* rest = zel_host_allocate(limit - start, 8);
  EXPECT_NE(rest, nullptr);
  zel_host_release(rest, limit - start, 8);
}

// The refusal of the k-th request counts the requests of the calling thread.
TEST(RequestCounts, ArePerThread) {
  zel_host::refuse_allocation_request(2);
  std::thread other([] {
    for (int i = 0; i < 3; ++i) {
      void* block = zel_host_allocate(16, 8);
      EXPECT_NE(block, nullptr);
      zel_host_release(block, 16, 8);
    }
    EXPECT_EQ(zel_host::allocation_requests(), 3u);
  });
  other.join();
  EXPECT_EQ(zel_host::allocation_requests(), 0u);
  void* first = zel_host_allocate(16, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(zel_host_allocate(16, 8), nullptr);
  EXPECT_EQ(zel_host::allocation_requests(), 2u);
  zel_host::refuse_allocation_request(0);
  zel_host_release(first, 16, 8);
}

TEST_F(Budget, ALimitOfZeroRefusesNothing) {
  zel_host::set_memory_limit(0);
  void* block = zel_host_allocate(64 * mib, 64);
  ASSERT_NE(block, nullptr);
  zel_host_release(block, 64 * mib, 64);
}

TEST(DefaultBudget, IsAShareOfPhysicalMemory) {
  EXPECT_EQ(zel_host::memory_limit(), zel_host::default_memory_limit());
  EXPECT_GT(zel_host::default_memory_limit(), 0u);
}

// Blocks of every kind keep their alignment, their zeros and their contents
// through reallocations that cross from small to large and back.
TEST(Blocks, ContentsSurviveReallocationAcrossSizes) {
  const std::size_t sizes[] = {12, 28, 3 * mib, 2 * mib, 9 * mib + 5, 1000, 40, 20, 4};
  for (const std::size_t alignment :
       {std::size_t{4}, std::size_t{8}, std::size_t{16}, std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE(alignment);
    auto* block = static_cast<unsigned char*>(zel_host_allocate_zeroed(sizes[0], alignment));
    ASSERT_NE(block, nullptr);
    std::size_t size = sizes[0];
    EXPECT_EQ(block[size - 1], 0);
    for (std::size_t i = 0; i < size; ++i)
      block[i] = static_cast<unsigned char>(i * 7);
    for (const std::size_t next : sizes) {
      block = static_cast<unsigned char*>(zel_host_reallocate(block, size, alignment, next));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u);
      for (std::size_t i = 0; i < std::min(size, next); i += 997)
        ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << size << " -> " << next;
      for (std::size_t i = size; i < next; ++i)
        block[i] = static_cast<unsigned char>(i * 7);
      size = next;
    }
    zel_host_release(block, size, alignment);
  }
}

TEST(Blocks, LargeZeroedBlocksAreZero) {
  for (const std::size_t size : {2 * mib, 5 * mib + 3}) {
    auto* block = static_cast<unsigned char*>(zel_host_allocate_zeroed(size, 64));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0] | block[size / 2] | block[size - 1], 0);
    std::memset(block, 1, size);
    zel_host_release(block, size, 64);
  }
}

} // namespace
