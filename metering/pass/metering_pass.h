// The metering pass: fuel and signature charges in every basic block of cost
// greater than 0, and a commit of the thread's accumulators at every return.
//
// What the code does is, per block of cost c with constant k, at its start:
//   __thread_local_fuel_used += c; __thread_local_runtime_signature ^= k;
// and the call __commit_tls() as the last action before each ret, or just
// before a tail call that stands in for the return. Unwinding paths (resume)
// and functions that never return get no commit.
//
// How it does it: a function adds c and k to two running sums held in
// registers, and adds the sums to the thread-local accumulators only before
// a call (the callee may commit), a return and a resume. The accumulators are
// read by __commit_tls alone, so every commit sees exactly the values the
// per-block updates would have left, while a loop without calls touches no
// memory for its metering.
#pragma once

#include <llvm/IR/PassManager.h>

namespace zel_metering_pass {

struct MeteringPass : llvm::PassInfoMixin<MeteringPass> {
  llvm::PreservedAnalyses run(llvm::Module& module, llvm::ModuleAnalysisManager& analyses);
  // Functions marked optnone (everything at -O0) are metered too.
  static bool isRequired() { return true; }
};

} // namespace zel_metering_pass
