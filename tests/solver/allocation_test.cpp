// What the solver asks of the allocator, in order, as the memory counters of
// the module will see it: arrays for a known count get exactly that room,
// full arrays grow to max(2 * room, 4) by reallocation, occurrence lists
// reserve floor(m / n) + 1 at first use, and the search allocates nothing.
//
// The solver's arrays come from the global operator new and delete, its
// growing lists from the accounted allocator and so from the host's
// functions: this test replaces both and records every request as text,
// "+n" for an allocation, "-n" for a release, "o>n" for a reallocation.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/solver/solver_fixture.h"
#include "zel-algorithms/src/satisfiability/vantrel/mod.h"

namespace {

// Fixed room, since recording must not allocate. The blocks made while it
// records are kept with their sizes, for the releases that do not state one.
struct Recorder {
  bool on = false;
  std::array<char, 4096> events{};
  std::size_t length = 0;
  std::array<std::pair<void*, long>, 512> live{};
  void record(const char* format, long a, long b = 0) {
    if (!on) return;
    const int written = std::snprintf(events.data() + length, events.size() - length, format, a, b);
    if (written > 0) length = std::min(length + static_cast<std::size_t>(written), events.size());
  }
  void allocated(void* block, std::size_t size) {
    if (!on) return;
    record(" +%ld", static_cast<long>(size));
    for (auto& entry : live)
      if (entry.first == nullptr) {
        entry = {block, static_cast<long>(size)};
        return;
      }
  }
  void released(void* block) {
    for (auto& entry : live)
      if (entry.first == block) {
        record(" -%ld", entry.second);
        entry = {};
        return;
      }
  }
  void moved(void* from, void* to, std::size_t size) {
    for (auto& entry : live)
      if (entry.first == from) {
        record(" %ld>%ld", entry.second, static_cast<long>(size));
        entry = {to, static_cast<long>(size)};
        return;
      }
  }
  std::string take() {
    on = false;
    std::string taken(events.data() + (length > 0 ? 1 : 0), events.data() + length);
    length = 0;
    return taken;
  }
};
Recorder recorder;

void* recorded_block(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  recorder.allocated(block, size);
  return block;
}

} // namespace

void* operator new(std::size_t size) {
  return recorded_block(size);
}
void operator delete(void* block) noexcept {
  recorder.released(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  recorder.released(block);
  std::free(block);
}

// The host's side of the accounted allocator (the solver's alignments are
// at most malloc's).
extern "C" {
void* zel_host_allocate(std::size_t size, std::size_t) {
  return recorded_block(size);
}
void* zel_host_allocate_zeroed(std::size_t size, std::size_t) {
  return std::memset(recorded_block(size), 0, size);
}
void* zel_host_reallocate(void* block, std::size_t, std::size_t, std::size_t new_size) {
  void* moved = std::realloc(block, new_size);
  recorder.moved(block, moved, new_size);
  return moved;
}
void zel_host_release(void* block, std::size_t, std::size_t) {
  recorder.released(block);
  std::free(block);
}
void zel_host_allocation_failed(std::size_t, std::size_t) {
  std::abort();
}
}

using namespace solver_test;

namespace {

// Keeps the reports in fixed room, so that the callback allocates nothing.
struct FixedReports {
  std::array<std::array<std::uint8_t, 4>, 2> reports{};
  int count = 0;
};

zel_result keep_report(void* context, const zel_solution* solution) {
  auto& kept = *static_cast<FixedReports*>(context);
  for (std::uint64_t v = 0; v < solution->num_variables; ++v)
    kept.reports[kept.count][v] = solution->variables[v];
  ++kept.count;
  return 0;
}

} // namespace

TEST(Allocation, WholeSolveRequestsExactlyItsArrays) {
  const Challenge challenge = challenge_of(4, {{1, 2, -3}, {1, -2, -3}, {2, 3, 1}});
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  FixedReports kept;
  recorder.on = true;
  vantrel::solve_challenge(view.challenge, {keep_report, &kept}, std::nullopt);
  const std::string events = recorder.take();
  const std::string expected =
      // first report: n false values
      "+4 -4"
      // forced_true, forced_false
      " +4 +4"
      // the copy of the clauses: the list (3 x 24 bytes), then each clause
      " +72 +12 +12 +12"
      // the only pass: next_clauses, then kept_literals of each clause
      " +72 +12 +12 +12"
      // pos_occurrences, neg_occurrences (4 lists each)
      " +96 +96"
      // reservation at first use, room floor(3 / 4) + 1 = 1: pos 0, pos 1,
      // neg 2, neg 1, pos 2
      " +8 +8 +8 +8 +8"
      // filling: the second entry of pos 0, neg 2 and pos 1 grows room 1 to 4
      " 8>32 8>32 8>32"
      // assignment; true_literal_counts, unsat_clauses, unsat_positions
      " +4 +3 +24 +24"
      // every clause is satisfied: no search. Final report, then releases:
      // assignment, the bookkeeping, neg and pos lists each inner list first,
      // work_clauses, the list the last pass read, forced_false, forced_true
      " -4 -24 -24 -3"
      " -8 -32 -96"
      " -32 -32 -8 -96"
      " -12 -12 -12 -72"
      " -12 -12 -12 -72"
      " -4 -4";
  EXPECT_EQ(events, expected);
  ASSERT_EQ(kept.count, 2);
  EXPECT_THAT(kept.reports[1], testing::ElementsAre(1, 1, 0, 0));
  for (const auto& entry : recorder.live)
    EXPECT_EQ(entry.first, nullptr) << "a block of " << entry.second << " bytes is left";
}

TEST(Allocation, SearchAllocatesNothing) {
  const Clauses clauses = {{-2, 1, 3}, {2, 1, 3},  {-1, -2, -3},
                           {1, -3, 2}, {2, 3, -1}, {-2, -1, -3}};
  Prepared p = prepared(challenge_of(3, clauses));
  recorder.on = true;
  vantrel::search(p.state, p.bookkeeping);
  EXPECT_EQ(recorder.take(), "");
  EXPECT_EQ(p.bookkeeping.unsat_length, 0u);
}

// The 32-bit counts: m entries of four bytes, the list and the positions,
// each requested once, as the 8-bit counts' are.
TEST(Allocation, WideCountsRequestTheirArraysOnce) {
  const Challenge challenge = challenge_of(4, {{1, 2, -3}, {1, -2, -3}, {2, 3, 1}});
  const PreparedWide p = prepared_wide(challenge);
  recorder.on = true;
  const vantrel::WideClauseBookkeeping made = vantrel::create_wide_bookkeeping(p.state);
  EXPECT_EQ(recorder.take(), "+12 +24 +24");
  EXPECT_EQ(made.true_literal_counts.capacity(), 3u);
}
