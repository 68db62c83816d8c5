// The metering pass: fuel and signature updates in every basic block of cost
// greater than 0, and a flush of both accumulators at every return.
//
// Per block of cost c with constant k, at its first insertion point:
//   __thread_local_fuel_used += c; __thread_local_runtime_signature ^= k;
// and the call __commit_tls() as the last action before each ret, or just
// before a tail call that stands in for the return. Unwinding paths (resume)
// and functions that never return get no commit.
#pragma once

#include <llvm/IR/PassManager.h>

namespace zel_metering_pass {

struct MeteringPass : llvm::PassInfoMixin<MeteringPass> {
  llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager& analyses);
  // Functions marked optnone (everything at -O0) are metered too.
  static bool isRequired() { return true; }
};

} // namespace zel_metering_pass
