// The compiler's static estimate of how often blocks and edges run, which
// places the charges (edge_charges.h) and chooses how counted loops charge
// (loop_counters.h).
//
// One heuristic is added to the compiler's: a branch on whether the low k
// bits of a value are all zero, (x & (2^k - 1)) == 0, is taken once in 2^k.
// That is how a counter tests its every 2^k-th step (the search's
// checkpoint, once in 4096 steps), where the compiler would guess an even
// chance.
#pragma once

#include <cstdint>

#include <llvm/Analysis/BlockFrequencyInfo.h>
#include <llvm/Analysis/BranchProbabilityInfo.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>

namespace zel_metering_pass {

struct Frequencies {
  llvm::DominatorTree dominators;
  llvm::LoopInfo loops;
  llvm::BranchProbabilityInfo probabilities;
  llvm::BlockFrequencyInfo blocks;

  explicit Frequencies(llvm::Function& function);
  std::uint64_t of(const llvm::BasicBlock& block) const;
  std::uint64_t of(const llvm::BasicBlock& from, const llvm::BasicBlock& to) const;
};

} // namespace zel_metering_pass
