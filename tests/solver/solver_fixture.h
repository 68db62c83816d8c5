// Challenges for the solver tests, and the solver's phases run up to a
// chosen point so that a test can look at the working state there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "challenges/satisfiability/challenge.h"
#include "host/run/module_loader.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"

namespace solver_test {

namespace vantrel = zel_algorithms::satisfiability::vantrel;
using Clauses = std::vector<std::vector<std::int32_t>>;
using zel_challenges::satisfiability::Challenge;

// A challenge whose seed bytes 0-7 hold `stream_seed` little-endian (the
// value the solver seeds its stream from); the other bytes are zero.
inline Challenge challenge_of(std::uint64_t n, Clauses clauses, std::uint64_t stream_seed = 0) {
  Challenge challenge;
  for (int b = 0; b < 8; ++b)
    challenge.seed[b] = static_cast<std::uint8_t>(stream_seed >> (8 * b));
  challenge.num_variables = n;
  challenge.clauses = std::move(clauses);
  return challenge;
}

// The set-up of a solve (without the first report) up to and including the
// simplification; `conflict` tells whether it ended the solve.
struct Simplified {
  vantrel::SolverState state;
  bool conflict = false;
};

inline Simplified simplified(const Challenge& challenge) {
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  Simplified result{vantrel::create_solver_state(view.challenge)};
  result.conflict = !vantrel::simplify(result.state);
  return result;
}

// The state as the search finds it. The challenge must not end in a
// conflict.
struct Prepared {
  vantrel::SolverState state;
  vantrel::ClauseBookkeeping bookkeeping;
};

inline Prepared prepared(const Challenge& challenge) {
  const zel_host::ChallengeView view = zel_host::view_of(challenge);
  Prepared result;
  if (!vantrel::prepare_search(view.challenge, result.state, result.bookkeeping))
    ADD_FAILURE() << "the simplification found a conflict";
  return result;
}

// The same with the 32-bit counts, for any clause length.
struct PreparedWide {
  vantrel::SolverState state;
  vantrel::WideClauseBookkeeping bookkeeping;
};

inline PreparedWide prepared_wide(const Challenge& challenge) {
  PreparedWide result{simplified(challenge).state, {}};
  vantrel::build_occurrence_lists(result.state);
  vantrel::assign_initial_values(result.state);
  result.bookkeeping = vantrel::create_wide_bookkeeping(result.state);
  return result;
}

// The first `length` entries of unsat_clauses.
template <class Bookkeeping> std::vector<std::uint64_t> listed(const Bookkeeping& bookkeeping) {
  return {bookkeeping.unsat_clauses.begin(),
          bookkeeping.unsat_clauses.begin() +
              static_cast<std::ptrdiff_t>(bookkeeping.unsat_length)};
}

// Occurrence lists made from plain lists of clause numbers, and back.
inline std::vector<vantrel::ClauseNumbers>
occurrence_lists(std::initializer_list<std::initializer_list<std::uint64_t>> lists) {
  std::vector<vantrel::ClauseNumbers> made;
  for (const auto& list : lists)
    made.emplace_back(list);
  return made;
}

inline std::vector<std::vector<std::uint64_t>>
plain_lists(const std::vector<vantrel::ClauseNumbers>& lists) {
  std::vector<std::vector<std::uint64_t>> plain;
  for (const vantrel::ClauseNumbers& list : lists)
    plain.emplace_back(list.begin(), list.end());
  return plain;
}

// The solver's clauses as plain vectors, to compare with expected ones.
inline Clauses plain_clauses(const vantrel::ClauseList& clauses) {
  Clauses plain;
  for (const vantrel::Clause& clause : clauses)
    plain.emplace_back(clause.begin(), clause.end());
  return plain;
}

// A stream that has made `steps` steps from the one the solver seeds from
// `stream_seed`.
inline vantrel::XoshiroStream stream_after(std::uint64_t stream_seed, int steps) {
  auto stream = zel_challenges::random_streams::seed_stream_from_value(stream_seed);
  for (int i = 0; i < steps; ++i)
    zel_challenges::random_streams::next_word(stream);
  return stream;
}

inline bool same_stream(const vantrel::XoshiroStream& a, const vantrel::XoshiroStream& b) {
  return a.s0 == b.s0 && a.s1 == b.s1 && a.s2 == b.s2 && a.s3 == b.s3;
}

// Whether an assignment of one byte per variable satisfies every clause.
inline bool satisfies(const std::vector<std::uint8_t>& assignment,
                      const zel_challenges::satisfiability::ClauseList& clauses) {
  for (const auto& clause : clauses) {
    bool satisfied = false;
    for (std::int32_t literal : clause)
      satisfied = satisfied || (literal > 0) == (assignment[vantrel::variable_of(literal)] == 1);
    if (!satisfied) return false;
  }
  return true;
}

} // namespace solver_test
