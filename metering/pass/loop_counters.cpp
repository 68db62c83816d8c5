#include "loop_counters.h"

#include "edge_charges.h"

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/CFG.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/MathExtras.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

BlockCharge charge_of(const BlockCharges& charges, const BasicBlock* block) {
  auto found = charges.find(block);
  return found == charges.end() ? BlockCharge{0, 0} : found->second;
}

bool contains_flush(const Loop& loop, const SmallSetVector<Instruction*, 16>& flushes) {
  for (Instruction* point : flushes)
    if (loop.contains(point->getParent())) return true;
  return false;
}

// Exit edges are split or extended, so they must leave from a plain branch
// or switch, each to a distinct block.
bool has_plain_exits(const Loop& loop) {
  SmallVector<BasicBlock*, 8> exiting;
  loop.getExitingBlocks(exiting);
  for (BasicBlock* block : exiting) {
    const Instruction* terminator = block->getTerminator();
    if (!isa<BranchInst>(terminator) && !isa<SwitchInst>(terminator)) return false;
    SmallPtrSet<const BasicBlock*, 4> seen;
    for (const BasicBlock* successor : successors(block))
      if (!seen.insert(successor).second) return false;
  }
  return true;
}

std::optional<CountedLoop> plan_loop(Loop& loop, const DominatorTree& dominators,
                                     const BlockCharges& charges) {
  CountedLoop counted{
      loop.getHeader(), loop.getLoopLatch(), {0, 0}, {}, loop.getBlocks().vec(), {}};
  if (counted.latch == nullptr) return std::nullopt;
  for (BasicBlock* block : loop.blocks())
    if (dominators.dominates(block, counted.latch) && charges.count(block)) {
      counted.spine_blocks.push_back(block);
      add_charge(counted.spine, charge_of(charges, block));
    }
  if (counted.spine_blocks.empty()) return std::nullopt;
  for (BasicBlock* block : loop.blocks()) {
    const Instruction* terminator = block->getTerminator();
    for (unsigned i = 0; i < terminator->getNumSuccessors(); ++i) {
      if (loop.contains(terminator->getSuccessor(i))) continue;
      CountedLoop::Exit exit{block, i, {0, 0}};
      for (BasicBlock* spine : counted.spine_blocks)
        if (dominators.dominates(spine, block))
          add_charge(exit.spine_before, charge_of(charges, spine));
      counted.exits.push_back(exit);
    }
  }
  return counted;
}

} // namespace

void add_charge(BlockCharge& total, const BlockCharge& part) {
  total.cost += part.cost;
  total.constant ^= part.constant;
}

std::vector<CountedLoop> find_counted_loops(Function& function, const BlockCharges& charges,
                                            const SmallSetVector<Instruction*, 16>& flushes) {
  DominatorTree dominators(function);
  LoopInfo loops(dominators);
  std::vector<CountedLoop> counted;
  // A cycle that is no natural loop could run a spine block twice in one
  // iteration: such functions keep their per-block charges.
  ReversePostOrderTraversal<Function*> order(&function);
  if (containsIrreducibleCFG<const BasicBlock*>(order, loops)) return counted;
  for (Loop* loop : loops.getLoopsInPreorder()) {
    if (!loop->isInnermost() || contains_flush(*loop, flushes) || !has_plain_exits(*loop)) continue;
    if (std::optional<CountedLoop> plan = plan_loop(*loop, dominators, charges))
      counted.push_back(std::move(*plan));
  }
  return counted;
}

void count_loop(const CountedLoop& loop, const Pending& pending,
                SmallPtrSetImpl<Instruction*>& sums, ConstantTable* table) {
  IRBuilder<> builder(&loop.header->front());
  auto* type = builder.getInt64Ty();
  PHINode* completed = builder.CreatePHI(type, 2, "iterations"); // completed ones
  builder.SetInsertPoint(loop.latch->getTerminator());
  Value* next = builder.CreateAdd(completed, builder.getInt64(1), "iterations.next");
  for (BasicBlock* predecessor : predecessors(loop.header))
    completed->addIncoming(predecessor == loop.latch ? next : builder.getInt64(0), predecessor);

  // Edges are split only after every exit is known, from the plan. The
  // parity of n is read from n * C, at bit ctz(C) (C is not 0), so that the
  // loop needs one induction variable only, which the code generator can
  // often fold into one it has already.
  const unsigned parity_bit = countTrailingZeros(loop.spine.cost);
  for (const CountedLoop::Exit& exit : loop.exits) {
    builder.SetInsertPoint(
        &edge_point(*exit.from, *exit.from->getTerminator()->getSuccessor(exit.successor)));
    Value* spine_fuel = builder.CreateMul(completed, builder.getInt64(loop.spine.cost));
    Value* fuel = builder.CreateAdd(spine_fuel, builder.getInt64(exit.spine_before.cost));
    Value* odd =
        builder.CreateTrunc(builder.CreateLShr(spine_fuel, parity_bit), builder.getInt1Ty());
    // The exit's two possible constants, picked by the parity: side by side
    // in the table, or as immediates.
    const std::uint64_t before = exit.spine_before.constant;
    const std::uint64_t after_odd = loop.spine.constant ^ before;
    Value* signature = table != nullptr ? load_constant(builder, *table, {before, after_odd}, odd)
                                        : builder.CreateSelect(odd, builder.getInt64(after_odd),
                                                               builder.getInt64(before));
    charge(builder, fuel, signature, pending, sums);
  }
}

} // namespace zel_metering_pass
