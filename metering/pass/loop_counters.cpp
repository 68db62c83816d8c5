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

// The step of x's value from the latch when it is x plus a constant (an
// add, or an address computation with constant indices); 0 otherwise.
std::int64_t constant_step(const PHINode& x, const Value* next) {
  const DataLayout& layout = x.getModule()->getDataLayout();
  if (const auto* add = dyn_cast<BinaryOperator>(next);
      add != nullptr && add->getOpcode() == Instruction::Add && add->getOperand(0) == &x)
    if (const auto* step = dyn_cast<ConstantInt>(add->getOperand(1))) return step->getSExtValue();
  if (const auto* address = dyn_cast<GetElementPtrInst>(next);
      address != nullptr && address->getPointerOperand() == &x) {
    APInt offset(layout.getIndexTypeSizeInBits(x.getType()), 0);
    if (address->accumulateConstantOffset(layout, offset) && offset.getMinSignedBits() <= 64)
      return offset.getSExtValue();
  }
  return 0;
}

// A header phi of 64 bits (an address or an i64; narrower ones may wrap
// round within a run) that one entry value starts and a constant step
// advances on the latch. Steps that are powers of two make the cheapest
// division, so they are taken first.
CountedLoop::Induction find_induction(const Loop& loop, const BasicBlock* latch) {
  CountedLoop::Induction best;
  const DataLayout& layout = loop.getHeader()->getModule()->getDataLayout();
  for (PHINode& x : loop.getHeader()->phis()) {
    if (layout.getTypeSizeInBits(x.getType()) != 64 ||
        (!x.getType()->isIntegerTy() && !x.getType()->isPointerTy()))
      continue;
    Value* start = nullptr;
    bool one_start = true;
    for (unsigned i = 0; i < x.getNumIncomingValues(); ++i)
      if (x.getIncomingBlock(i) != latch) {
        one_start = one_start && (start == nullptr || start == x.getIncomingValue(i));
        start = x.getIncomingValue(i);
      }
    const std::int64_t step = constant_step(x, x.getIncomingValueForBlock(latch));
    if (!one_start || start == nullptr || step == 0 || step == INT64_MIN) continue;
    const bool better = best.variable == nullptr ||
                        (isPowerOf2_64(std::abs(step)) && !isPowerOf2_64(std::abs(best.step)));
    if (better) best = {&x, start, step};
  }
  return best;
}

std::optional<CountedLoop> plan_loop(Loop& loop, const DominatorTree& dominators,
                                     const BlockCharges& charges) {
  CountedLoop counted;
  counted.header = loop.getHeader();
  counted.latch = loop.getLoopLatch();
  counted.spine = {0, 0};
  counted.blocks = loop.getBlocks().vec();
  if (counted.latch == nullptr) return std::nullopt;
  counted.induction = find_induction(loop, counted.latch);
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

// A counter of completed iterations: 0 on entry, one more on the latch.
struct Counter {
  PHINode* completed;
  Value* next; // on the latch
};

Counter add_counter(const CountedLoop& loop) {
  IRBuilder<> builder(&loop.header->front());
  PHINode* completed = builder.CreatePHI(builder.getInt64Ty(), 2, "iterations");
  builder.SetInsertPoint(loop.latch->getTerminator());
  Value* next = builder.CreateAdd(completed, builder.getInt64(1), "iterations.next");
  for (BasicBlock* predecessor : predecessors(loop.header))
    completed->addIncoming(predecessor == loop.latch ? next : builder.getInt64(0), predecessor);
  return {completed, next};
}

// x and start as integers: x - start = n * step, where x has advanced by n
// steps (by n + 1 when `advanced`, reading x's value on the latch). The exit
// reads x through a freeze: seeing x - start itself, the loop strength
// reduction would make the offset the loop's variable and rebuild x from it
// in every iteration.
std::pair<Value*, Value*> position_from(const CountedLoop& loop, bool advanced,
                                        IRBuilder<>& builder) {
  const CountedLoop::Induction& induction = loop.induction;
  auto* type = builder.getInt64Ty();
  Value* now = builder.CreateFreeze(
      advanced ? induction.variable->getIncomingValueForBlock(loop.latch) : induction.variable);
  Value* start = induction.start;
  if (now->getType()->isPointerTy()) {
    now = builder.CreatePtrToInt(now, type);
    start = builder.CreatePtrToInt(start, type);
  }
  return {now, start};
}

Value* progress_from(const CountedLoop& loop, bool advanced, IRBuilder<>& builder) {
  const auto [now, start] = position_from(loop, advanced, builder);
  return builder.CreateSub(now, start, "progress");
}

// n, exactly.
Value* completed_from(const CountedLoop& loop, bool advanced, IRBuilder<>& builder) {
  return builder.CreateExactSDiv(progress_from(loop, advanced, builder),
                                 builder.getInt64(static_cast<std::uint64_t>(loop.induction.step)),
                                 "iterations");
}

// A deferred loop's exits: the progress of each added to the total; the
// fixed parts are chords of the spanning tree.
void add_progress(const CountedLoop& loop, SmallPtrSetImpl<Instruction*>& sums,
                  const DeferredTotal& total) {
  const std::optional<Counter> counter =
      loop.induction.variable == nullptr ? std::optional(add_counter(loop)) : std::nullopt;
  for (const CountedLoop::Exit& exit : loop.exits) {
    IRBuilder<> builder(
        &edge_point(*exit.from, *exit.from->getTerminator()->getSuccessor(exit.successor)));
    const bool advanced = reads_advanced(loop, exit, loop.deferred);
    if (counter) {
      sums.insert(update(builder, total.slot, Instruction::Add,
                         advanced ? counter->next : counter->completed));
    } else if (total.in_frame && total.load_store) {
      // total + x - start: one register besides x and start, where the
      // total loaded from the frame is all the exit needs.
      const auto [now, start] = position_from(loop, advanced, builder);
      Value* total_now = builder.CreateLoad(builder.getInt64Ty(), total.slot);
      builder.CreateStore(builder.CreateSub(builder.CreateAdd(total_now, now), start), total.slot);
    } else {
      sums.insert(
          update(builder, total.slot, Instruction::Add, progress_from(loop, advanced, builder)));
    }
  }
}

// Keeps a value the builder made among the sums to simplify.
Value* kept(Value* value, SmallPtrSetImpl<Instruction*>& sums) {
  if (auto* instruction = dyn_cast<Instruction>(value)) sums.insert(instruction);
  return value;
}

// n from what a total holds, in units of `unit` per iteration. Plain
// arithmetic shifts and divisions: the total is a sum of exact multiples.
Value* iterations_in(IRBuilder<>& builder, Value* progress, std::int64_t unit,
                     SmallPtrSetImpl<Instruction*>& sums) {
  const std::uint64_t magnitude = unit < 0 ? 0 - static_cast<std::uint64_t>(unit) : unit;
  if (!isPowerOf2_64(magnitude))
    return kept(builder.CreateSDiv(progress, builder.getInt64(static_cast<std::uint64_t>(unit))),
                sums);
  Value* completed = progress;
  if (magnitude > 1) completed = kept(builder.CreateAShr(completed, Log2_64(magnitude)), sums);
  if (unit < 0) completed = kept(builder.CreateNeg(completed), sums);
  return completed;
}

} // namespace

void add_charge(BlockCharge& total, const BlockCharge& part) {
  total.cost += part.cost;
  total.constant ^= part.constant;
}

bool reads_advanced(const CountedLoop& loop, const CountedLoop::Exit& exit, bool deferred) {
  return exit.from == loop.latch && (deferred || loop.induction.variable != nullptr);
}

BlockCharge fixed_part(const CountedLoop& loop, const CountedLoop::Exit& exit, bool deferred) {
  if (!reads_advanced(loop, exit, deferred)) return exit.spine_before;
  return {exit.spine_before.cost - loop.spine.cost,
          exit.spine_before.constant ^ loop.spine.constant};
}

DeferredTotal open_total(Function& function, const CountedLoop& loop, bool load_store) {
  IRBuilder<> builder(&*function.getEntryBlock().begin());
  AllocaInst* slot = builder.CreateAlloca(builder.getInt64Ty(), nullptr, "total.pending");
  builder.CreateStore(builder.getInt64(0), slot);
  return {slot,       loop.induction.variable != nullptr ? loop.induction.step : 1,
          loop.spine, loop.total_in_frame,
          load_store, {loop.resolutions.begin(), loop.resolutions.end()}};
}

void resolve_totals(Instruction& point, const std::vector<DeferredTotal>& totals,
                    const Pending& pending, SmallPtrSetImpl<Instruction*>& sums,
                    std::vector<WeakVH>& parities) {
  IRBuilder<> builder(&point);
  for (const DeferredTotal& total : totals) {
    if (total.in_frame && !total.resolutions.contains(&point)) continue;
    Value* progress = builder.CreateLoad(builder.getInt64Ty(), total.slot);
    Value* completed = iterations_in(builder, progress, total.unit, sums);
    Value* fuel = kept(builder.CreateMul(completed, builder.getInt64(total.spine.cost)), sums);
    Value* odd = kept(builder.CreateTrunc(completed, builder.getInt1Ty()), sums);
    Value* signature =
        kept(builder.CreateSelect(odd, builder.getInt64(total.spine.constant), builder.getInt64(0)),
             sums);
    charge(builder, fuel, signature, pending, sums);
    builder.CreateStore(builder.getInt64(0), total.slot);
    parities.emplace_back(signature);
  }
}

void resolve_parities(ConstantTable& table, const std::vector<WeakVH>& parities) {
  for (const WeakVH& parity : parities) {
    auto* select = dyn_cast_or_null<SelectInst>(&*parity);
    if (select == nullptr || isa<Constant>(select->getCondition())) continue;
    IRBuilder<> builder(select);
    const auto& constant = cast<ConstantInt>(*select->getTrueValue());
    select->replaceAllUsesWith(
        load_constant(builder, table, {0, constant.getZExtValue()}, select->getCondition()));
    select->eraseFromParent();
  }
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
                SmallPtrSetImpl<Instruction*>& sums, ConstantTable* table,
                const DeferredTotal* total) {
  if (total != nullptr) return add_progress(loop, sums, *total);
  IRBuilder<> builder(&loop.header->front());
  PHINode* counter = loop.induction.variable == nullptr ? add_counter(loop).completed : nullptr;

  // Edges are split only after every exit is known, from the plan. With a
  // counter of its own, the parity of n is read from n * C, at bit ctz(C)
  // (C is not 0), so that the loop needs one induction variable only, which
  // the code generator can often fold into one it has already.
  const unsigned parity_bit = countTrailingZeros(loop.spine.cost);
  for (const CountedLoop::Exit& exit : loop.exits) {
    builder.SetInsertPoint(
        &edge_point(*exit.from, *exit.from->getTerminator()->getSuccessor(exit.successor)));
    // The fixed part: the charge of n completed iterations is n * C plus
    // this, with the constant `before` when n is even, `after_odd` when odd.
    std::uint64_t fixed = exit.spine_before.cost;
    std::uint64_t before = exit.spine_before.constant;
    std::uint64_t after_odd = loop.spine.constant ^ before;
    Value* completed = counter;
    if (completed == nullptr) {
      // An exit from the latch reads the variable once it has advanced,
      // which the loop has at hand there: that is n + 1, whose parity is
      // the other one.
      const bool advanced = reads_advanced(loop, exit, loop.deferred);
      completed = completed_from(loop, advanced, builder);
      if (advanced) {
        fixed -= loop.spine.cost;
        std::swap(before, after_odd);
      }
    }
    Value* spine_fuel = builder.CreateMul(completed, builder.getInt64(loop.spine.cost));
    Value* fuel = fixed == 0 ? spine_fuel : builder.CreateAdd(spine_fuel, builder.getInt64(fixed));
    Value* odd =
        counter != nullptr
            ? builder.CreateTrunc(builder.CreateLShr(spine_fuel, parity_bit), builder.getInt1Ty())
            : builder.CreateTrunc(completed, builder.getInt1Ty());
    // The exit's two possible constants, picked by the parity: side by side
    // in the table, or as immediates.
    Value* signature = table != nullptr ? load_constant(builder, *table, {before, after_odd}, odd)
                                        : builder.CreateSelect(odd, builder.getInt64(after_odd),
                                                               builder.getInt64(before));
    charge(builder, fuel, signature, pending, sums);
  }
}

} // namespace zel_metering_pass
