// Loops charged by an iteration counter.
//
// In an innermost loop without calls, the blocks that dominate the latch
// (the spine) run exactly once in every iteration that completes, and in the
// iteration that leaves through an exit edge from block X, the spine blocks
// that dominate X. So instead of charging each spine block as it runs, the
// loop counts its completed iterations n, and each exit edge charges
//   fuel      n * C + C(X)
//   signature (n odd ? K : 0) ^ K(X)
// where C and K are the cost sum and constant XOR of the whole spine, C(X)
// and K(X) those of its blocks that dominate X. Blocks off the spine keep
// their own charges. With no call inside the loop, no flush can see the
// difference; the loop body is left with one increment per iteration.
// Functions with irreducible control flow are left as they are.
//
// A deferred loop goes one step further: its exits only add n to a total of
// the function's, and only charge C(X) and K(X) themselves; every flush
// charges the total T since the last one, T * C and (T odd ? K : 0), and
// restarts it at 0. The charges are the same sums, only resolved later, and
// the accumulators are read at commits alone, which come after a flush. The
// exits read n in the units of the loop's induction variable (n * step:
// x - start), which the flush divides out.
#pragma once

#include <cstdint>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/ValueHandle.h>

#include "constant_table.h"
#include "pending_sums.h"

namespace zel_metering_pass {

struct BlockCharge {
  std::uint64_t cost; // wraps: amounts on edges may be negative
  std::uint64_t constant;
};
// The blocks of cost greater than 0.
using BlockCharges = llvm::DenseMap<const llvm::BasicBlock*, BlockCharge>;

// total += part: costs add up, constants XOR.
void add_charge(BlockCharge& total, const BlockCharge& part);

struct CountedLoop {
  struct Exit {
    llvm::BasicBlock* from;
    unsigned successor;       // index among from's successors
    BlockCharge spine_before; // the spine blocks that dominate `from`
  };
  // An induction variable the loop already has, x = start + n * step in
  // the iteration after n completed ones, from which the exits read n; when
  // there is none (null), the loop gets a counter of its own.
  struct Induction {
    llvm::PHINode* variable = nullptr;
    llvm::Value* start = nullptr;
    std::int64_t step = 0;
  };
  llvm::BasicBlock* header = nullptr;
  llvm::BasicBlock* latch = nullptr;
  Induction induction;
  BlockCharge spine{0, 0}; // of all spine blocks
  std::vector<llvm::BasicBlock*> spine_blocks;
  std::vector<llvm::BasicBlock*> blocks; // all of the loop's
  std::vector<Exit> exits;
  bool deferred = false; // charged through a total that the flushes resolve
  // For a deferred loop: the flushes that its total may reach not yet
  // resolved, the first of each block reached from its exits, and where the
  // total is kept: in the frame, or as a value the code generator keeps in
  // a register.
  std::vector<llvm::Instruction*> resolutions;
  bool total_in_frame = true;
};

// Exits from the latch read the advanced count (n + 1, the latch's next
// value of the induction variable, or for a deferred loop the counter's),
// so that the whole spine is in the count and nothing is left to charge
// there.
bool reads_advanced(const CountedLoop& loop, const CountedLoop::Exit& exit, bool deferred);

// What an exit charges besides the count, were the loop deferred or not:
// the spine blocks that dominate it, less a whole spine when it reads the
// advanced count.
BlockCharge fixed_part(const CountedLoop& loop, const CountedLoop::Exit& exit, bool deferred);

// A deferred loop's total: the progress of its exits since the last flush.
// In the frame it takes a load and a store at each exit (or one
// instruction that adds to memory), but no register across the code it
// lives through; the flushes it reaches resolve it. In a register (a slot
// promoted to values like the running sums) every flush resolves it, and
// those where it is known to be 0 fold away.
struct DeferredTotal {
  llvm::AllocaInst* slot;
  std::int64_t unit; // what one completed iteration adds to it
  BlockCharge spine;
  bool in_frame;
  bool load_store; // the target adds to memory only by a load and a store
  llvm::SmallPtrSet<llvm::Instruction*, 4> resolutions;
};

// The total of a deferred loop, 0 at the function's entry.
DeferredTotal open_total(llvm::Function& function, const CountedLoop& loop, bool load_store);

// The loops to count, in a fixed order. `flushes` are the function's flush
// points; a loop that contains one is not counted.
std::vector<CountedLoop>
find_counted_loops(llvm::Function& function, const BlockCharges& charges,
                   const llvm::SmallSetVector<llvm::Instruction*, 16>& flushes);

// Adds the counter and the exit charges of one loop, or, for a deferred
// loop, the exits' progress to its total. The exits' signature constants
// come from `table`, or are immediates when it is null.
void count_loop(const CountedLoop& loop, const Pending& pending,
                llvm::SmallPtrSetImpl<llvm::Instruction*>& sums, ConstantTable* table,
                const DeferredTotal* total);

// Charges what the totals that reach `point` (a flush) hold, just before
// it, and restarts them. The parity's constant is a select of K or 0, kept
// in `parities` for resolve_parities().
void resolve_totals(llvm::Instruction& point, const std::vector<DeferredTotal>& totals,
                    const Pending& pending, llvm::SmallPtrSetImpl<llvm::Instruction*>& sums,
                    std::vector<llvm::WeakVH>& parities);

// Once the sums are simplified: the parities left (a total that may not be
// 0 there) read their constant from `table`, indexed by the parity.
void resolve_parities(ConstantTable& table, const std::vector<llvm::WeakVH>& parities);

} // namespace zel_metering_pass
