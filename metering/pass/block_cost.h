// The fuel that one execution of a basic block charges.
#pragma once

namespace llvm {
class BasicBlock;
}

namespace zel_metering_pass {

// The sum of the block's instruction weights, fixed by the instruction kinds
// alone (see block_cost.cpp); 0 for a block that only branches or returns.
unsigned block_cost(const llvm::BasicBlock& block);

} // namespace zel_metering_pass
