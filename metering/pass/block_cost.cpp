// Block cost: the sum of fixed weights of the block's instructions, chosen
// to follow the work the instructions stand for.
//
//   0  no code or control transfer only: phi, landingpad, debug and other
//      assume-like intrinsics (lifetime, assume, ...), static alloca, casts
//      that change no bits, freeze, and the terminators br, switch,
//      indirectbr, ret, resume, unreachable
//   1  any other computation: integer and floating-point arithmetic (but
//      division), logic, compare, select, getelementptr, casts that convert,
//      aggregate and vector element operations, dynamic alloca, intrinsics,
//      inline assembly
//   2  load, store
//   4  division and remainder (udiv, sdiv, urem, srem, fdiv, frem), atomic
//      read-modify-write and compare-exchange
//   5  a call or invoke of a function, and memcpy, memmove, memset
//
// So a block that only branches or returns costs 0 and carries no metering;
// the small blocks of ordinary code cost between 1 and 10.
#include "block_cost.h"

#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

constexpr unsigned memory_access = 2;
constexpr unsigned division = 4;
constexpr unsigned atomic_update = 4;
constexpr unsigned call = 5;

unsigned intrinsic_cost(const IntrinsicInst& intrinsic) {
  if (isa<MemIntrinsic>(intrinsic)) return call;
  if (intrinsic.isAssumeLikeIntrinsic()) return 0;
  if (intrinsic.getIntrinsicID() == Intrinsic::threadlocal_address) return 0;
  return 1;
}

unsigned call_cost(const CallBase& site) {
  if (site.isInlineAsm()) return 1;
  if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&site)) return intrinsic_cost(*intrinsic);
  return call;
}

bool emits_no_code(const Instruction& instruction) {
  if (isa<PHINode>(instruction) || isa<LandingPadInst>(instruction) ||
      isa<FreezeInst>(instruction) || instruction.isTerminator())
    return true;
  if (const auto* alloca = dyn_cast<AllocaInst>(&instruction)) return alloca->isStaticAlloca();
  if (const auto* cast = dyn_cast<CastInst>(&instruction))
    return cast->isNoopCast(instruction.getModule()->getDataLayout());
  return false;
}

unsigned instruction_cost(const Instruction& instruction) {
  // Calls first: invoke and callbr are terminators that do work.
  if (const auto* site = dyn_cast<CallBase>(&instruction)) return call_cost(*site);
  if (emits_no_code(instruction)) return 0;
  switch (instruction.getOpcode()) {
    case Instruction::Load:
    case Instruction::Store:
      return memory_access;
    case Instruction::UDiv:
    case Instruction::SDiv:
    case Instruction::URem:
    case Instruction::SRem:
    case Instruction::FDiv:
    case Instruction::FRem:
      return division;
    case Instruction::AtomicRMW:
    case Instruction::AtomicCmpXchg:
      return atomic_update;
    default:
      return 1;
  }
}

} // namespace

unsigned block_cost(const BasicBlock& block) {
  unsigned cost = 0;
  for (const Instruction& instruction : block)
    cost += instruction_cost(instruction);
  return cost;
}

} // namespace zel_metering_pass
