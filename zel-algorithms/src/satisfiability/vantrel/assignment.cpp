// The initial assignment: the 1.28 rule on occurrence counts, with a
// Bernoulli draw for the variables it leaves open.
#include <algorithm>
#include <bit>

#include "zel-algorithms/src/satisfiability/vantrel/internal.h"

namespace zel_algorithms::satisfiability::vantrel {
namespace {

// The ratio test runs in 32-bit floats: 32 / 25 equals this value there,
// while in 64-bit floats it would exceed 1.28.
constexpr float ratio_threshold = 1.28f;
static_assert(std::bit_cast<std::uint32_t>(ratio_threshold) == 0x3FA3D70A);

} // namespace

bool initial_value(std::uint64_t p, std::uint64_t q, XoshiroStream& stream) {
  if (q > 0 && static_cast<float>(p) / static_cast<float>(q) <= ratio_threshold) return false;
  const double probability =
      static_cast<double>(p) / static_cast<double>(std::max<std::uint64_t>(p + q, 1));
  return zel_challenges::random_streams::bernoulli_draw(stream, probability);
}

void assign_initial_values(SolverState& state) {
  state.assignment = TruthValues(state.num_variables);
  for (std::uint64_t v = 0; v < state.num_variables; ++v)
    state.assignment[v] = initial_value(state.pos_occurrences[v].size(),
                                        state.neg_occurrences[v].size(), state.solver_stream);
}

} // namespace zel_algorithms::satisfiability::vantrel
