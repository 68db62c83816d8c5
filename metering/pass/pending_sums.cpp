#include "pending_sums.h"

#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/Analysis/InstructionSimplify.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/PromoteMemToReg.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

// Sums known when the module is built, along a path from the entry or from
// a flush, fold into one immediate, a sum that starts from 0 is its operand,
// and a join of equal sums is that sum. Reverse post-order meets every sum
// after the sums it adds to, except the joins along back edges: those take
// another round.
void simplify_sums(Function& function, const SmallPtrSetImpl<Instruction*>& sums) {
  const SimplifyQuery query(function.getParent()->getDataLayout());
  ReversePostOrderTraversal<Function*> order(&function);
  for (bool changed = true; changed;) {
    changed = false;
    for (BasicBlock* block : order)
      for (Instruction& instruction : make_early_inc_range(*block)) {
        if (!sums.contains(&instruction)) continue;
        if (Value* simpler = simplifyInstruction(&instruction, query)) {
          instruction.replaceAllUsesWith(simpler);
          instruction.eraseFromParent();
          changed = true;
        }
      }
  }
}

// A flush with nothing to add (a second call after a first, with no
// charging block between) is removed again. Returns the updates left.
std::vector<Instruction*> drop_empty_flushes(const std::vector<Instruction*>& updates) {
  std::vector<Instruction*> left;
  for (Instruction* combined : updates) {
    auto* amount = dyn_cast<ConstantInt>(combined->getOperand(1));
    if (amount == nullptr || !amount->isZero()) {
      left.push_back(combined);
      continue;
    }
    auto* load = cast<Instruction>(combined->getOperand(0));
    combined->user_back()->eraseFromParent(); // the store
    combined->eraseFromParent();
    load->eraseFromParent();
  }
  return left;
}

} // namespace

Pending open_pending(Function& function) {
  IRBuilder<> builder(&*function.getEntryBlock().begin());
  Pending pending{builder.CreateAlloca(builder.getInt64Ty(), nullptr, "fuel.pending"),
                  builder.CreateAlloca(builder.getInt64Ty(), nullptr, "signature.pending")};
  builder.CreateStore(builder.getInt64(0), pending.fuel);
  builder.CreateStore(builder.getInt64(0), pending.signature);
  return pending;
}

Instruction* update(IRBuilder<>& builder, Value* variable, Instruction::BinaryOps op,
                    Value* operand) {
  Value* old = builder.CreateLoad(builder.getInt64Ty(), variable);
  auto* updated = cast<Instruction>(builder.CreateBinOp(op, old, operand));
  builder.CreateStore(updated, variable);
  return updated;
}

void charge(IRBuilder<>& builder, Value* fuel, Value* signature, const Pending& pending,
            SmallPtrSetImpl<Instruction*>& sums) {
  sums.insert(update(builder, pending.fuel, Instruction::Add, fuel));
  sums.insert(update(builder, pending.signature, Instruction::Xor, signature));
}

void flush_before(Instruction& point, const Pending& pending, const Accumulators& accumulators,
                  std::vector<Instruction*>& updates) {
  IRBuilder<> builder(&point);
  auto* type = builder.getInt64Ty();
  Value* fuel = builder.CreateLoad(type, pending.fuel);
  Value* signature = builder.CreateLoad(type, pending.signature);
  updates.push_back(update(builder, accumulators.fuel_used, Instruction::Add, fuel));
  updates.push_back(update(builder, accumulators.signature, Instruction::Xor, signature));
  builder.CreateStore(builder.getInt64(0), pending.fuel);
  builder.CreateStore(builder.getInt64(0), pending.signature);
}

// The phis that promotion made: those that were not there before it.
void add_new_phis(Function& function, const SmallPtrSetImpl<Instruction*>& before,
                  SmallPtrSetImpl<Instruction*>& sums) {
  for (BasicBlock& block : function)
    for (PHINode& phi : block.phis())
      if (!before.contains(&phi)) sums.insert(&phi);
}

std::vector<Instruction*> promote_pending(Function& function, const Pending& pending,
                                          ArrayRef<AllocaInst*> more,
                                          const SmallPtrSetImpl<Instruction*>& charged,
                                          const std::vector<Instruction*>& updates) {
  SmallPtrSet<Instruction*, 32> phis;
  for (BasicBlock& block : function)
    for (PHINode& phi : block.phis())
      phis.insert(&phi);
  DominatorTree dominators(function);
  std::vector<AllocaInst*> slots{pending.fuel, pending.signature};
  slots.insert(slots.end(), more.begin(), more.end());
  PromoteMemToReg(slots, dominators);
  SmallPtrSet<Instruction*, 32> sums(charged.begin(), charged.end());
  add_new_phis(function, phis, sums);
  simplify_sums(function, sums);
  return drop_empty_flushes(updates);
}

} // namespace zel_metering_pass
