/*
 * Walks the dominator tree from the entry down and maps each block to the one that makes its
 * charge. A block takes over its immediate dominator's carrier when the post-dominator tree, the
 * loop info and a search of the paths between the two show that it runs once per run of the
 * dominator; otherwise it carries its own charge. Only the map is built: the function's code stays
 * as it is.
 */
#include "charge_merging.h"

#include <llvm/ADT/DepthFirstIterator.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/CFG.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/PostDominators.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

struct Analyses {
  // Declared before `loops`, which is built from it: members are initialised in declaration order.
  DominatorTree dominators;
  PostDominatorTree post_dominators;
  LoopInfo loops;
  SmallPtrSet<const BasicBlock*, 16> flushing; // blocks with a flush point

  Analyses(Function& function, const SmallSetVector<Instruction*, 16>& flushes)
      : dominators(function), post_dominators(function), loops(dominators) {
    for (const Instruction* point : flushes)
      flushing.insert(point->getParent());
  }
};

// Whether every path from `above` reaches `block` within one iteration of
// their loop and without passing a flush point.
bool reached_without_flush(const BasicBlock* above, const BasicBlock* block, const Loop* loop,
                           const Analyses& analyses) {
  SmallVector<const BasicBlock*, 16> work{above};
  SmallPtrSet<const BasicBlock*, 16> seen{above};
  while (!work.empty()) {
    const BasicBlock* current = work.pop_back_val();
    // Tested on leaving the list, so a flush in `above` counts, but one in `block`, which is never
    // queued, does not.
    if (analyses.flushing.contains(current)) return false;
    for (const BasicBlock* next : successors(current)) {
      // Back at the header, `above` could run again before `block` runs once.
      if (loop != nullptr && next == loop->getHeader()) return false;
      if (next != block && seen.insert(next).second) work.push_back(next);
    }
  }
  return true;
}

bool runs_once_after(const BasicBlock* above, const BasicBlock* block, const Analyses& analyses) {
  const Loop* loop = analyses.loops.getLoopFor(block);
  return analyses.post_dominators.dominates(block, above) &&
         analyses.loops.getLoopFor(above) == loop && above->getFirstInsertionPt() != above->end() &&
         reached_without_flush(above, block, loop, analyses);
}

} // namespace

DenseMap<const BasicBlock*, BasicBlock*>
charge_carriers(Function& function, const SmallSetVector<Instruction*, 16>& flushes,
                const SmallPtrSetImpl<const BasicBlock*>& fixed) {
  DenseMap<const BasicBlock*, BasicBlock*> carriers;
  Analyses analyses(function, flushes);
  ReversePostOrderTraversal<Function*> order(&function);
  const bool irreducible = containsIrreducibleCFG<const BasicBlock*>(order, analyses.loops);
  // Pre-order: a block's immediate dominator has its carrier already.
  for (DomTreeNode* node : depth_first(analyses.dominators.getRootNode())) {
    BasicBlock* block = node->getBlock();
    BasicBlock* carrier = block;
    if (DomTreeNode* parent = node->getIDom(); parent != nullptr && !irreducible) {
      BasicBlock* above = parent->getBlock();
      if (!fixed.contains(block) && !fixed.contains(above) &&
          runs_once_after(above, block, analyses))
        carrier = carriers.lookup(above);
    }
    // Stored even for a block that keeps its charge, as its children look it up: if B moves to A
    // and C follows B, C gets A.
    carriers[block] = carrier;
  }
  return carriers;
}

} // namespace zel_metering_pass
