/*
 * Builds the branch probabilities of a function, corrects those of low-bit mask tests, and only
 * then computes block frequencies, so that the correction reaches each block downstream. An edge's
 * frequency is its source block's, scaled by the edge's probability.
 */
#include "frequencies.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/PatternMatch.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

// 2^k when `branch` tests (x & (2^k - 1)) against 0 with k >= 2, and which
// successor the all-zero case takes; 0 otherwise.
std::uint64_t mask_test(const BranchInst& branch, unsigned& zero_successor) {
  using namespace PatternMatch;
  if (!branch.isConditional()) return 0;
  ICmpInst::Predicate predicate;
  const APInt* mask = nullptr;
  if (!match(branch.getCondition(), m_ICmp(predicate, m_And(m_Value(), m_APInt(mask)), m_Zero())) ||
      !ICmpInst::isEquality(predicate) || !mask->isMask() || mask->countTrailingOnes() < 2 ||
      mask->countTrailingOnes() > 30)
    return 0;
  // Successor 0 is taken when the comparison holds: for an equality that is the all-zero case, for
  // an inequality the other one.
  zero_successor = predicate == ICmpInst::ICMP_EQ ? 0 : 1;
  // A mask of 4095 has 12 trailing ones and gives 4096.
  return std::uint64_t{1} << mask->countTrailingOnes();
}

void weigh_mask_tests(Function& function, BranchProbabilityInfo& probabilities) {
  for (BasicBlock& block : function) {
    const auto* branch = dyn_cast<BranchInst>(block.getTerminator());
    unsigned zero = 0;
    const std::uint64_t period = branch != nullptr ? mask_test(*branch, zero) : 0;
    if (period == 0) continue;
    const auto rare = BranchProbability::getBranchProbability(1, period);
    // Both edges start at the complement and the all-zero one is then overwritten, so the pair
    // sums to one: for a period of 4096, 4095/4096 and 1/4096.
    SmallVector<BranchProbability, 2> split(2, rare.getCompl());
    split[zero] = rare;
    probabilities.setEdgeProbability(&block, split);
  }
}

} // namespace

Frequencies::Frequencies(Function& function)
    : dominators(function), loops(dominators), probabilities(function, loops) {
  weigh_mask_tests(function, probabilities);
  blocks.calculate(function, probabilities, loops);
}

std::uint64_t Frequencies::of(const BasicBlock& block) const {
  return blocks.getBlockFreq(&block).getFrequency();
}

std::uint64_t Frequencies::of(const BasicBlock& from, const BasicBlock& to) const {
  return probabilities.getEdgeProbability(&from, &to).scale(of(from));
}

} // namespace zel_metering_pass
