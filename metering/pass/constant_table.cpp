#include "constant_table.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

// Constants that every target builds in one instruction stay immediates.
bool is_cheap(const ConstantInt& constant) {
  return isUInt<16>(constant.getZExtValue()) || isUInt<16>(~constant.getZExtValue());
}

GlobalVariable& placeholder(Module& module, ConstantTable& table) {
  if (table.placeholder == nullptr)
    table.placeholder = new GlobalVariable(module, Type::getInt64Ty(module.getContext()), true,
                                           GlobalValue::PrivateLinkage, nullptr, "");
  return *table.placeholder;
}

// The values of the signature's web: from each flushed sum back through
// the sums, selects and phis that make it.
std::vector<Instruction*> signature_web(ArrayRef<Instruction*> flushes) {
  std::vector<Instruction*> web;
  SmallPtrSet<Instruction*, 32> seen;
  std::vector<Instruction*> work(flushes.begin(), flushes.end());
  while (!work.empty()) {
    Instruction* instruction = work.back();
    work.pop_back();
    if (!seen.insert(instruction).second) continue;
    web.push_back(instruction);
    for (Value* operand : instruction->operands())
      if (auto* source = dyn_cast<Instruction>(operand);
          source && (isa<PHINode>(source) || source->getOpcode() == Instruction::Xor ||
                     isa<SelectInst>(source)))
        work.push_back(source);
  }
  return web;
}

// Where a load that replaces operand `i` of `user` goes.
Instruction* load_point(Instruction& user, unsigned i) {
  if (auto* phi = dyn_cast<PHINode>(&user)) return phi->getIncomingBlock(i)->getTerminator();
  return &user;
}

// A load at a constant offset can name the table itself (on aarch64 at the
// price of an adrp, which the code generator rebuilds at each load rather
// than keep in a register), but one at a computed index (a counted loop's
// exit) needs the address in a register first (on x86_64 a lea, as the
// address is relative to the program counter). So the loads start from a
// copy of the address made once at the function's entry, opaque to the
// code generator (an empty inline assembly), which a hot loop keeps in a
// register.
Value* base_of(Function& function, GlobalVariable& table) {
  IRBuilder<> builder(&*function.getEntryBlock().getFirstInsertionPt());
  auto* copy = FunctionType::get(builder.getPtrTy(), {builder.getPtrTy()}, false);
  return builder.CreateCall(InlineAsm::get(copy, "", "=r,0", false), {&table},
                            "metering.constants");
}

} // namespace

Value* load_constant(IRBuilder<>& builder, ConstantTable& table, ArrayRef<std::uint64_t> entries,
                     Value* index) {
  Module& module = *builder.GetInsertBlock()->getModule();
  auto* type = builder.getInt64Ty();
  Value* slot = builder.getInt64(table.values.size());
  if (index != nullptr) slot = builder.CreateAdd(slot, builder.CreateZExt(index, type));
  table.values.insert(table.values.end(), entries.begin(), entries.end());
  // An instruction, never a constant expression, so that the placeholder
  // can be replaced by a value that is no constant.
  Value* address =
      builder.Insert(GetElementPtrInst::CreateInBounds(type, &placeholder(module, table), {slot}));
  LoadInst* load = builder.CreateAlignedLoad(type, address, Align(8));
  load->setMetadata(LLVMContext::MD_invariant_load, MDNode::get(module.getContext(), {}));
  return load;
}

void tabulate_signature_constants(ConstantTable& table, ArrayRef<Instruction*> flushes) {
  // A phi that has a block twice among its incoming ones takes the same
  // value from it each time: one load per block and constant.
  DenseMap<std::pair<Instruction*, ConstantInt*>, Value*> loads;
  for (Instruction* instruction : signature_web(flushes))
    for (unsigned i = 0; i < instruction->getNumOperands(); ++i) {
      auto* constant = dyn_cast<ConstantInt>(instruction->getOperand(i));
      if (constant == nullptr || !constant->getType()->isIntegerTy(64) || is_cheap(*constant))
        continue;
      if (isa<SelectInst>(instruction) && i == 0) continue; // the condition
      Instruction* point = load_point(*instruction, i);
      Value*& load = loads[{isa<PHINode>(instruction) ? point : instruction, constant}];
      if (load == nullptr) {
        IRBuilder<> builder(point);
        load = load_constant(builder, table, {constant->getZExtValue()});
      }
      instruction->setOperand(i, load);
    }
}

void emit_table(Function& function, ConstantTable& table) {
  if (table.placeholder == nullptr) return;
  Module& module = *function.getParent();
  auto* initializer = ConstantDataArray::get(module.getContext(), table.values);
  auto* global =
      new GlobalVariable(module, initializer->getType(), true, GlobalValue::PrivateLinkage,
                         initializer, function.getName() + ".metering.constants");
  global->setUnnamedAddr(GlobalValue::UnnamedAddr::Global);
  global->setAlignment(Align(8));
  table.placeholder->replaceAllUsesWith(base_of(function, *global));
  table.placeholder->eraseFromParent();
  table.placeholder = nullptr;
}

} // namespace zel_metering_pass
