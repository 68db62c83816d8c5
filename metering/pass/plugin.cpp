// Registration with the new pass manager. The pass runs at the end of the
// optimisation pipeline (OptimizerLast), which every -O level has, so it
// meters the code as it will be built. Under opt it is also available by
// name: -passes=zel-metering.
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Passes/PassPlugin.h>

#include "metering_pass.h"

using namespace llvm;

namespace {

void register_metering(PassBuilder& builder) {
  builder.registerOptimizerLastEPCallback([](ModulePassManager& passes, OptimizationLevel) {
    passes.addPass(zel_metering_pass::MeteringPass());
  });
  builder.registerPipelineParsingCallback(
      [](StringRef name, ModulePassManager& passes, ArrayRef<PassBuilder::PipelineElement>) {
        if (name != "zel-metering") return false;
        passes.addPass(zel_metering_pass::MeteringPass());
        return true;
      });
}

} // namespace

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "zel-metering", "1", register_metering};
}
