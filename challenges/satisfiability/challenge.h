// The records of the satisfiability challenge.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "challenges/satisfiability/clause_list.h"

namespace zel_challenges::satisfiability {

using Seed = std::array<std::uint8_t, 32>;

// The two numbers an instance is generated from.
struct Track {
  std::uint64_t num_variables = 0;
  std::uint32_t clauses_to_variables_permille = 0;
  bool operator==(const Track&) const = default;
};

// One instance: literal L stands for variable |L| - 1, positive for true.
struct Challenge {
  Seed seed{};
  std::uint64_t num_variables = 0;
  ClauseList clauses;
  bool operator==(const Challenge&) const = default;

  // The instance that a seed and a track denote, bit for bit.
  static Challenge generate_instance(const Seed& seed, const Track& track);
  // The bytes the clauses of that instance take (their literals and the
  // module's views of them), saturating at 2^64 - 1: what a caller checks
  // against its memory before generating. A track the generator refuses
  // before allocating fails here with the same message.
  static std::uint64_t generated_bytes(const Track& track);
};

// The variable of a literal, |L| - 1, computed without overflow: INT32_MIN
// gives 2^31 - 1 and 0 gives 2^64 - 1, which no variable count reaches. (The
// literal holds when its variable is true and it is positive, or false and
// negative.)
inline std::uint64_t variable_of(std::int32_t literal) {
  const auto bits = static_cast<std::uint32_t>(literal);
  const std::uint64_t magnitude = literal < 0 ? std::uint32_t{0u - bits} : bits;
  return magnitude - 1;
}

// One truth assignment, one byte per variable (0 false, 1 true).
struct Solution {
  std::vector<std::uint8_t> variables;
  bool operator==(const Solution&) const = default;
};

// What a solver hands in for one generated instance: enough to make the
// instance again from its seed and track and to check the assignment on it.
struct SolutionData {
  Seed seed{};       // the seed of the instance solved
  Track track;       // the track it was generated from
  Solution solution; // the assignment found, one truth value per variable
  bool operator==(const SolutionData&) const = default;
};

} // namespace zel_challenges::satisfiability
