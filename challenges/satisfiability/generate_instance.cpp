#include <cmath>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>

#include "challenges/satisfiability/challenge.h"
#include "common/failure.h"
#include "random_streams/chacha.h"
#include "random_streams/xoshiro.h"

namespace zel_challenges::satisfiability {

using zel_common::Failure;
using zel_common::raise_failure;
namespace {

using namespace random_streams;

// The working stream: 32 ChaCha bytes of the instance seed, one keystream
// word each.
XoshiroStream instance_stream(const Seed& seed) {
  ChaChaStream chacha = make_chacha_stream(seed);
  Seed bytes{};
  for (std::uint8_t& byte : bytes)
    byte = chacha_byte(chacha);
  return seed_stream_from_bytes(bytes);
}

// Variables are drawn from [1, k + 1) where k is the low 32 bits of n read as
// a signed number, the bound wrapping in 32-bit arithmetic. An empty range is
// the draw's failure, told in terms of the track that led to it.
UniformIntRange variable_range(std::uint64_t num_variables) {
  const auto k = static_cast<std::int32_t>(static_cast<std::uint32_t>(num_variables));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) + 1u);
  if (high > 1) return uniform_int_range(1, high);
  try {
    return uniform_int_range(1, high);
  } catch (const Failure& failure) {
    raise_failure(
        "num_variables=" + std::to_string(num_variables) +
        " leaves no variable to draw (they come from [1, k + 1) in 32-bit arithmetic, k = " +
        std::to_string(k) + " its low 32 bits read as a signed number): " + failure.message);
  }
}

// floor(n * r / 1000) in double precision, saturating at 2^64 - 1.
std::uint64_t clause_count(const Track& track) {
  const double quotient = static_cast<double>(track.num_variables) *
                          static_cast<double>(track.clauses_to_variables_permille) / 1000.0;
  const double whole = std::floor(quotient);
  if (whole >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(whole);
}

void check_size(std::uint64_t num_clauses) {
  constexpr std::uint64_t largest = std::numeric_limits<std::int64_t>::max();
  if (std::max<std::uint64_t>(num_clauses, 1) > largest / 3)
    raise_failure("instance too large: " + std::to_string(num_clauses) + " clauses of 3 literals");
}

// The variable matrix, row by row: all 3m variable draws come first, written
// straight into the clauses' literal array.
void draw_variables(XoshiroStream& stream, const UniformIntRange& range,
                    std::span<std::int32_t> literals) {
  for (std::int32_t& literal : literals)
    literal = uniform_int_draw(stream, range);
}

// Then the 3m sign draws, each multiplied into its variable in place.
void draw_signs(XoshiroStream& stream, std::span<std::int32_t> literals) {
  for (std::int32_t& literal : literals)
    literal *= sign_draw(stream);
}

[[noreturn]] void raise_allocation_failure(std::uint64_t num_clauses) {
  raise_failure("cannot allocate an instance of " + std::to_string(num_clauses) + " clauses");
}

// A size the allocator cannot provide aborts the call like every other
// failure.
void fill_clauses(XoshiroStream& stream, const UniformIntRange& range, std::uint64_t num_clauses,
                  ClauseList& clauses) {
  std::span<std::int32_t> literals;
  try {
    literals = clauses.append_clauses(num_clauses, 3);
  } catch (const std::bad_alloc&) {
    raise_allocation_failure(num_clauses);
  } catch (const std::length_error&) {
    raise_allocation_failure(num_clauses);
  }
  draw_variables(stream, range, literals);
  draw_signs(stream, literals);
}

} // namespace

Challenge Challenge::generate_instance(const Seed& seed, const Track& track) {
  XoshiroStream stream = instance_stream(seed);
  const UniformIntRange range = variable_range(track.num_variables);
  const std::uint64_t num_clauses = clause_count(track);
  check_size(num_clauses);

  Challenge challenge{seed, track.num_variables, {}};
  fill_clauses(stream, range, num_clauses, challenge.clauses);
  return challenge;
}

std::uint64_t Challenge::generated_bytes(const Track& track) {
  variable_range(track.num_variables);
  const std::uint64_t num_clauses = clause_count(track);
  check_size(num_clauses);
  constexpr std::uint64_t clause_bytes = 3 * sizeof(std::int32_t) + sizeof(zel_clause);
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  return num_clauses > largest / clause_bytes ? largest : num_clauses * clause_bytes;
}

} // namespace zel_challenges::satisfiability
