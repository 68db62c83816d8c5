// Checks of a reported assignment against the clauses as the host gave
// them, for the reliability tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <vector>

#include "challenges/satisfiability/clause_list.h"

namespace zel_test {

using Clauses = std::vector<std::vector<std::int32_t>>;

// Whether the assignment has a true literal in every clause. A literal that
// names no variable of the assignment is never true.
inline bool satisfies(const std::vector<std::uint8_t>& assignment,
                      const zel_challenges::satisfiability::ClauseList& clauses) {
  for (const auto& clause : clauses) {
    bool satisfied = false;
    for (std::int32_t literal : clause) {
      const std::int64_t magnitude = literal < 0 ? -std::int64_t{literal} : literal;
      const auto v = static_cast<std::uint64_t>(magnitude - 1);
      if (magnitude == 0 || v >= assignment.size()) continue;
      satisfied = satisfied || (literal > 0) == (assignment[v] == 1);
    }
    if (!satisfied) return false;
  }
  return true;
}

// A report of the host: one value, 0 or 1, for each of n variables.
inline bool is_assignment(const std::vector<std::uint8_t>& report, std::uint64_t n) {
  if (report.size() != n) return false;
  for (std::uint8_t value : report)
    if (value > 1) return false;
  return true;
}

} // namespace zel_test
