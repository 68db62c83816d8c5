// A function's running sums: what its blocks charged (fuel) and mixed
// (signature) since the last flush into the thread's accumulators. They are
// built as two stack slots and then promoted to SSA values, so they live in
// registers across blocks and loop iterations.
#pragma once

#include <cstdint>
#include <vector>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/IRBuilder.h>

namespace zel_metering_pass {

// The thread-local accumulators that __commit_tls flushes.
struct Accumulators {
  llvm::GlobalVariable* fuel_used;
  llvm::GlobalVariable* signature;
};

struct Pending {
  llvm::AllocaInst* fuel;
  llvm::AllocaInst* signature;
};

// Two zeroed sums at the start of the function.
Pending open_pending(llvm::Function& function);

// variable = variable op operand, at the builder; returns the new value.
llvm::Instruction* update(llvm::IRBuilder<>& builder, llvm::Value* variable,
                          llvm::Instruction::BinaryOps op, llvm::Value* operand);

// Adds fuel and mixes signature into the sums at the builder; keeps the two
// new sums in `sums`.
void charge(llvm::IRBuilder<>& builder, llvm::Value* fuel, llvm::Value* signature,
            const Pending& pending, llvm::SmallPtrSetImpl<llvm::Instruction*>& sums);

// Adds the sums to the accumulators before `point` and restarts them; keeps
// the two combining instructions (accumulator op sum) in `updates`.
void flush_before(llvm::Instruction& point, const Pending& pending,
                  const Accumulators& accumulators, std::vector<llvm::Instruction*>& updates);

// Makes the sums and the other slots of the metering (`more`) SSA values,
// then simplifies the sums in `charged` and the joins that promotion made
// (folding those known at build time) and removes the flushes left with
// nothing to add. Returns the flushes' updates that remain.
std::vector<llvm::Instruction*>
promote_pending(llvm::Function& function, const Pending& pending,
                llvm::ArrayRef<llvm::AllocaInst*> more,
                const llvm::SmallPtrSetImpl<llvm::Instruction*>& charged,
                const std::vector<llvm::Instruction*>& updates);

} // namespace zel_metering_pass
