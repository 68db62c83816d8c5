#include <cmath>
#include <limits>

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
  for (std::uint8_t& byte : bytes) byte = chacha_byte(chacha);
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

} // namespace

Challenge Challenge::generate_instance(const Seed& seed, const Track& track) {
  XoshiroStream stream = instance_stream(seed);
  const UniformIntRange variables = variable_range(track.num_variables);
  const std::uint64_t num_clauses = clause_count(track);
  check_size(num_clauses);

  Challenge challenge{seed, track.num_variables, {}};
  challenge.clauses.assign(num_clauses, std::vector<std::int32_t>(3));
  // All variable draws come first, then all sign draws; the literal is their
  // product, built in place.
  for (std::vector<std::int32_t>& clause : challenge.clauses)
    for (std::int32_t& literal : clause) literal = uniform_int_draw(stream, variables);
  for (std::vector<std::int32_t>& clause : challenge.clauses)
    for (std::int32_t& literal : clause) literal *= sign_draw(stream);
  return challenge;
}

} // namespace zel_challenges::satisfiability
