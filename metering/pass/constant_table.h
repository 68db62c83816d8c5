// Signature constants read from a table instead of built in place.
//
// A 64-bit block constant is a hash: no target encodes it as an immediate.
// aarch64 builds one from four instructions (mov and three movk) at every
// use, x86_64 from a movabs before the xor. Read from a per-function table
// of constants it is one load (or a memory operand of the xor), and inside
// a loop the code generator can keep the table's address (a copy made at
// the function's entry), or the loaded constant itself, in a register. The
// loads read constant memory, so the values are exactly those that the
// immediates would have been.
#pragma once

#include <cstdint>
#include <vector>

#include <llvm/ADT/ArrayRef.h>
#include <llvm/IR/IRBuilder.h>

namespace zel_metering_pass {

struct ConstantTable {
  llvm::GlobalVariable* placeholder = nullptr; // replaced by the table itself
  std::vector<std::uint64_t> values;
};

// Reads entries[index] (index 0 when `index` is null) from the table; the
// entries are appended to it.
llvm::Value* load_constant(llvm::IRBuilder<>& builder, ConstantTable& table,
                           llvm::ArrayRef<std::uint64_t> entries, llvm::Value* index = nullptr);

// Replaces the 64-bit constants that reach the signature flushes (the
// operands of `flushes`, the signature updates of the accumulator, and of
// the xors, selects and phis that lead to them) by loads from the table.
void tabulate_signature_constants(ConstantTable& table, llvm::ArrayRef<llvm::Instruction*> flushes);

// Gives the function its table (nothing when no constant went into it).
void emit_table(llvm::Function& function, ConstantTable& table);

} // namespace zel_metering_pass
