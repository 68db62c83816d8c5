// The working state of one solve: plain data under the names the phases
// share, created by the set-up and released before the solve returns.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "challenges/satisfiability/challenge.h"
#include "common/growth.h"
#include "metering/accounted_allocator.h"
#include "random_streams/xoshiro.h"
#include "zel-algorithms/src/satisfiability/vantrel/growable_array.h"

namespace zel_algorithms::satisfiability::vantrel {

using zel_challenges::random_streams::XoshiroStream;

// Literals of one clause: L stands for variable |L| - 1, positive for true.
// The set-up makes a block per clause and pass, so the clauses and their
// lists ask the accounted allocator in place (no call of operator new).
using Clause = std::vector<std::int32_t, zel_metering::AccountedAllocator<std::int32_t>>;
using ClauseList = std::vector<Clause, zel_metering::AccountedAllocator<Clause>>;
// Clause numbers, indices into work_clauses; the lists that grow.
using ClauseNumbers = GrowableArray<std::uint64_t>;
using TruthValues = std::vector<std::uint8_t>;

struct SolverState {
  XoshiroStream solver_stream{};
  std::uint64_t num_variables = 0; // n
  TruthValues forced_true;
  TruthValues forced_false;
  // The list the simplification reads; after it, the list its last pass read.
  ClauseList current_clauses;
  ClauseList work_clauses;
  std::uint64_t num_clauses = 0; // m
  std::vector<ClauseNumbers> pos_occurrences;
  std::vector<ClauseNumbers> neg_occurrences;
  TruthValues assignment;
};

// Marks a clause that is not in unsat_clauses.
inline constexpr std::uint64_t not_listed = ~std::uint64_t{0};

// The largest clause that an 8-bit true-literal count can describe.
inline constexpr std::size_t max_clause_length = 255;

// Per-clause knowledge of the search, exact through every flip. The list of
// unsatisfied clauses is created with room for all m clauses and never
// grows, so it is kept as that room and a length.
struct ClauseBookkeeping {
  std::vector<std::uint8_t> true_literal_counts;
  std::vector<std::uint64_t> unsat_clauses; // the first unsat_length entries
  std::uint64_t unsat_length = 0;
  std::vector<std::uint64_t> unsat_positions;
};

// The same with 32-bit counts, for a challenge with a clause longer than
// max_clause_length. A record of its own rather than one template of both:
// the functions of an ordinary solve keep the names they are metered under.
struct WideClauseBookkeeping {
  std::vector<std::uint32_t> true_literal_counts;
  std::vector<std::uint64_t> unsat_clauses;
  std::uint64_t unsat_length = 0;
  std::vector<std::uint64_t> unsat_positions;
};

using zel_challenges::satisfiability::variable_of;

// Appends one element. A full array grows by the rule of common/growth.h; this
// is the only way the solver's arrays grow. (The arrays that
// are made with their final room never grow; the lists that do are
// GrowableArray, which grows by reallocation.)
// The fast path is inline and the growth out of line, so that the set-up's
// hundreds of thousands of appends are no calls (each call of a metered
// function ends with a commit of the metering).
template <class T, class A> [[gnu::noinline]] void grow(std::vector<T, A>& array) {
  array.reserve(zel_common::grown_room(array.capacity()));
}

template <class T, class A, class U>
[[gnu::always_inline]] inline void append(std::vector<T, A>& array, U&& element) {
  if (array.size() == array.capacity()) [[unlikely]]
    grow(array);
  array.push_back(std::forward<U>(element));
}

template <class T> void append(GrowableArray<T>& array, T element) {
  array.push_back(element);
}

// Releases an array's storage at once (clear() would keep the room).
template <class T, class A> void release(std::vector<T, A>& array) {
  std::vector<T, A>().swap(array);
}

} // namespace zel_algorithms::satisfiability::vantrel
