// Charges that move up to an earlier block.
//
// A block J that post-dominates its immediate dominator A, in the same
// innermost loop, with no flush point in A or on the paths from A to J and
// no back edge of that loop on them, runs exactly once after every run of A
// and before the next flush: its charge can be made at A, added to A's.
// Applied down the dominator tree, a chain of such blocks (the joins of
// branches without calls, mostly) charges once, at its top. No flush, and
// so no commit, can tell the difference. Functions with irreducible control
// flow keep every charge where it is.
#pragma once

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Function.h>

namespace zel_metering_pass {

// The block that carries each block's charge (itself when it keeps it).
// Blocks in `fixed` neither move their charge nor carry another's.
llvm::DenseMap<const llvm::BasicBlock*, llvm::BasicBlock*>
charge_carriers(llvm::Function& function,
                const llvm::SmallSetVector<llvm::Instruction*, 16>& flushes,
                const llvm::SmallPtrSetImpl<const llvm::BasicBlock*>& fixed);

} // namespace zel_metering_pass
