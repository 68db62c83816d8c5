#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "challenges/failure.h"
#include "challenges/satisfiability/challenge.h"
#include "random_streams/chacha.h"
#include "random_streams/xoshiro.h"

namespace zel_challenges::satisfiability {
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
// a signed number, the bound wrapping in 32-bit arithmetic.
UniformIntRange variable_range(std::uint64_t num_variables) {
  const auto k = static_cast<std::int32_t>(static_cast<std::uint32_t>(num_variables));
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) + 1u);
  return uniform_int_range(1, high);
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

// The variable matrix, row by row: all 3m variable draws come first.
std::vector<std::int32_t> draw_variables(XoshiroStream& stream, const UniformIntRange& range,
                                         std::uint64_t num_clauses) {
  std::vector<std::int32_t> variables(3 * num_clauses);
  for (std::int32_t& variable : variables)
    variable = uniform_int_draw(stream, range);
  return variables;
}

// Then the 3m sign draws, each multiplied into its variable as the clause is
// made. The variables sit in one flat array so that both passes run through
// memory in order; the clause list is reserved up front and each clause is
// allocated once, already holding its literals.
void append_clauses(XoshiroStream& stream, const std::vector<std::int32_t>& variables,
                    std::vector<std::vector<std::int32_t>>& clauses) {
  for (std::size_t i = 0; i < variables.size(); i += 3) {
    const std::int32_t first = variables[i] * sign_draw(stream);
    const std::int32_t second = variables[i + 1] * sign_draw(stream);
    const std::int32_t third = variables[i + 2] * sign_draw(stream);
    clauses.push_back({first, second, third});
  }
}

[[noreturn]] void raise_allocation_failure(std::uint64_t num_clauses) {
  raise_failure("cannot allocate an instance of " + std::to_string(num_clauses) + " clauses");
}

// A size the allocator cannot provide aborts the call like every other
// failure, whichever of the containers finds it out.
void fill_clauses(XoshiroStream& stream, const UniformIntRange& range, std::uint64_t num_clauses,
                  std::vector<std::vector<std::int32_t>>& clauses) {
  try {
    clauses.reserve(num_clauses);
    append_clauses(stream, draw_variables(stream, range, num_clauses), clauses);
  } catch (const std::bad_alloc&) {
    raise_allocation_failure(num_clauses);
  } catch (const std::length_error&) {
    raise_allocation_failure(num_clauses);
  }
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

} // namespace zel_challenges::satisfiability
