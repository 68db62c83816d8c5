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
#pragma once

#include <cstdint>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Function.h>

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
  llvm::BasicBlock* header;
  llvm::BasicBlock* latch;
  Induction induction;
  BlockCharge spine; // of all spine blocks
  std::vector<llvm::BasicBlock*> spine_blocks;
  std::vector<llvm::BasicBlock*> blocks; // all of the loop's
  std::vector<Exit> exits;
};

// The loops to count, in a fixed order. `flushes` are the function's flush
// points; a loop that contains one is not counted.
std::vector<CountedLoop>
find_counted_loops(llvm::Function& function, const BlockCharges& charges,
                   const llvm::SmallSetVector<llvm::Instruction*, 16>& flushes);

// Adds the counter and the exit charges of one loop.
// The exits' signature constants come from `table`, or are immediates when
// it is null.
void count_loop(const CountedLoop& loop, const Pending& pending,
                llvm::SmallPtrSetImpl<llvm::Instruction*>& sums, ConstantTable* table);

} // namespace zel_metering_pass
