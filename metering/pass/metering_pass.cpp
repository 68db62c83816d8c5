#include "metering_pass.h"

#include <string>
#include <vector>

#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/ADT/Triple.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/CommandLine.h>

#include "block_constant.h"
#include "block_cost.h"
#include "constant_table.h"
#include "edge_charges.h"
#include "loop_counters.h"
#include "loop_forms.h"
#include "pending_sums.h"

using namespace llvm;

namespace zel_metering_pass {
namespace {

// Constants hash the source file name relative to this root, so that they do
// not depend on where the sources are checked out.
cl::opt<std::string> source_root("metering-source-root",
                                 cl::desc("Prefix stripped from source file names before they "
                                          "enter the block constants"),
                                 cl::init(""));

// On, every block charges itself at its start (its cost added to the fuel
// accumulator, its constant XORed into the signature accumulator): no
// counted loops, no charges on edges. The metering tests check that both builds meter
// alike.
cl::opt<bool> plain_charges("metering-plain-charges",
                            cl::desc("Charge every block by itself, without loop counters or "
                                     "charges on edges"),
                            cl::init(false), cl::Hidden);

// On, signature constants stay immediates in the code instead of being read
// from the function's table: the same charges, easier to read in the IR.
cl::opt<bool> immediate_constants("metering-immediate-constants",
                                  cl::desc("Keep signature constants as immediates"),
                                  cl::init(false), cl::Hidden);

constexpr const char* metered_flag = "zel.metered";
constexpr const char* commit_name = "__commit_tls";
constexpr const char* check_name = "__check_fuel";

struct Runtime {
  Accumulators accumulators;
  FunctionCallee commit;
};

// The accumulators are thread-local. The initial-exec model makes an access
// a thread-pointer read plus an offset, where the default model of a shared
// library would call a TLS descriptor at every block.
GlobalVariable* accumulator(Module& module, StringRef name) {
  auto* type = Type::getInt64Ty(module.getContext());
  auto* variable = cast<GlobalVariable>(module.getOrInsertGlobal(name, type, [&] {
    return new GlobalVariable(module, type, false, GlobalValue::ExternalLinkage, nullptr, name,
                              nullptr, GlobalValue::InitialExecTLSModel);
  }));
  if (variable->getThreadLocalMode() != GlobalValue::LocalExecTLSModel)
    variable->setThreadLocalMode(GlobalValue::InitialExecTLSModel);
  if (variable->isDeclaration()) variable->setVisibility(GlobalValue::HiddenVisibility);
  return variable;
}

Runtime declare_runtime(Module& module) {
  auto* type = FunctionType::get(Type::getVoidTy(module.getContext()), false);
  FunctionCallee commit = module.getOrInsertFunction(commit_name, type);
  if (auto* function = dyn_cast<Function>(commit.getCallee()); function->isDeclaration()) {
    function->setVisibility(GlobalValue::HiddenVisibility);
    function->setDoesNotThrow();
  }
  return {{accumulator(module, "__thread_local_fuel_used"),
           accumulator(module, "__thread_local_runtime_signature")},
          commit};
}

bool is_runtime(StringRef name) {
  return name == commit_name || name == check_name;
}

// Code the compiler makes on its own: outlined fragments and the glue that
// runs the module's static constructors and destructors at load and exit.
bool is_compiler_generated(StringRef name) {
  return name.startswith("outlined_ir_func") || name.startswith("OUTLINED_FUNCTION") ||
         name.contains(".omp_outlined") || name.startswith("_GLOBAL__sub_I_") ||
         name.startswith("_GLOBAL__D_") || name.startswith("__cxx_global_var_init") ||
         name.startswith("__cxx_global_array_dtor") || name.startswith("__dtor_");
}

bool is_metered(const Function& function) {
  return !function.isDeclaration() && !function.hasAvailableExternallyLinkage() &&
         !function.hasFnAttribute(Attribute::Naked) && !is_runtime(function.getName()) &&
         !is_compiler_generated(function.getName());
}

StringRef relative_source_name(const Module& module) {
  StringRef name = module.getSourceFileName();
  name.consume_front(source_root);
  return name;
}

// A call in tail position whose result is what the function returns (a
// musttail call, or one marked tail that the backend may turn into a jump):
// the commit goes before it, so that the jump stays possible.
CallInst* returned_tail_call(ReturnInst& ret) {
  Instruction* previous = ret.getPrevNonDebugInstruction();
  Value* returned = ret.getReturnValue();
  if (auto* cast = dyn_cast_or_null<BitCastInst>(previous); cast && cast == returned) {
    returned = cast->getOperand(0);
    previous = cast->getPrevNonDebugInstruction();
  }
  auto* call = dyn_cast_or_null<CallInst>(previous);
  if (call == nullptr || !call->isTailCall()) return nullptr;
  if (returned != nullptr && returned != call) return nullptr;
  return call;
}

void commit_before(Instruction& point, const Runtime& runtime) {
  IRBuilder<> builder(&point);
  CallInst* commit = builder.CreateCall(runtime.commit);
  commit->setTailCall();
}

// The commit closes a return: just before the ret, or before the tail call
// that stands in for it.
Instruction& commit_point(ReturnInst& ret) {
  if (CallInst* call = returned_tail_call(ret)) return *call;
  return ret;
}

// A metered function now calls __commit_tls, which writes memory, and may
// end the process: what the optimiser inferred to the contrary no longer
// holds, for the function and for the calls of it.
constexpr Attribute::AttrKind stale_claims[] = {
    Attribute::Memory,     Attribute::WillReturn,   Attribute::NoSync,   Attribute::NoFree,
    Attribute::NoCallback, Attribute::Speculatable, Attribute::NoRecurse};

void drop_purity(Function& function) {
  for (Attribute::AttrKind claim : stale_claims)
    function.removeFnAttr(claim);
  for (User* user : function.users())
    if (auto* site = dyn_cast<CallBase>(user); site && site->getCalledFunction() == &function)
      for (Attribute::AttrKind claim : stale_claims)
        site->removeFnAttr(claim);
}

// The host's allocator: code outside the module, which the contract calls
// with the module's requests and which never calls back into the module.
bool is_host_allocator(const Function* callee) {
  return callee != nullptr && callee->isDeclaration() &&
         (callee->getName() == "zel_host_allocate" ||
          callee->getName() == "zel_host_allocate_zeroed" ||
          callee->getName() == "zel_host_reallocate" || callee->getName() == "zel_host_release" ||
          callee->getName() == "zel_host_allocation_failed");
}

// A call that may run metered code, which may commit: the running sums are
// flushed before it. Intrinsics and inline assembly run no module code, nor
// does the host's allocator, so the set-up's many requests are no flushes.
bool may_commit(const Instruction& instruction) {
  const auto* site = dyn_cast<CallBase>(&instruction);
  return site != nullptr && !site->isInlineAsm() && !isa<IntrinsicInst>(site) &&
         !is_host_allocator(site->getCalledFunction());
}

// Where the metering goes, found before anything is inserted, so that the
// metering never charges for itself.
struct Plan {
  BlockCharges charges;
  std::vector<Instruction*> commits;
  SmallSetVector<Instruction*, 16> flushes;
};

Plan plan_metering(Function& function, std::uint64_t key) {
  Plan plan;
  unsigned ordinal = 0;
  for (BasicBlock& block : function) {
    const unsigned cost = block_cost(block);
    if (cost > 0 && block.getFirstInsertionPt() != block.end()) {
      plan.charges[&block] = {cost, block_constant(key, ordinal)};
    }
    for (Instruction& instruction : block)
      if (may_commit(instruction) || isa<ResumeInst>(instruction))
        plan.flushes.insert(&instruction);
    if (auto* ret = dyn_cast<ReturnInst>(block.getTerminator())) {
      plan.commits.push_back(&commit_point(*ret));
      plan.flushes.insert(plan.commits.back());
    }
    ++ordinal;
  }
  return plan;
}

// Where each charge goes: counted loops charge their spines at their exits,
// and the other charges go on the chords of a spanning tree (edge_charges.h).
struct Charges {
  std::vector<CountedLoop> counted;
  // Amounts added before an instruction, and after one.
  std::vector<std::pair<Instruction*, BlockCharge>> before, after;
  std::vector<EdgeCharge> on_edges;
};

void charge_every_block(Function& function, const BlockCharges& charges, Charges& placed) {
  for (BasicBlock& block : function)
    if (auto charge = charges.find(&block); charge != charges.end())
      placed.before.emplace_back(&charge_point(block), charge->second);
}

BasicBlock* exit_target(const CountedLoop::Exit& exit) {
  return exit.from->getTerminator()->getSuccessor(exit.successor);
}

// The exit of a counted loop resolved there charges its fixed part as the
// chord on its edge says: nothing when the edge is in the tree. The other
// chords are left, those of deferred loops' exits among them.
void give_exits_their_chords(std::vector<EdgeCharge>& chords, std::vector<CountedLoop>& counted) {
  EdgeCharges on_edges;
  for (const EdgeCharge& chord : chords)
    on_edges[{chord.from, chord.to}] = chord.charge;
  DenseSet<Edge> exits;
  for (CountedLoop& loop : counted)
    for (CountedLoop::Exit& exit : loop.exits) {
      if (loop.deferred) continue;
      const Edge edge{exit.from, exit_target(exit)};
      exits.insert(edge);
      exit.spine_before = on_edges.lookup(edge);
    }
  std::vector<EdgeCharge> left;
  for (const EdgeCharge& chord : chords)
    if (!exits.contains({chord.from, chord.to})) left.push_back(chord);
  chords = std::move(left);
}

Charges place_charges(Function& function, const Plan& plan, const TargetInfo& target) {
  Charges placed;
  if (plain_charges) {
    charge_every_block(function, plan.charges, placed);
    return placed;
  }
  const Frequencies frequencies(function);
  placed.counted = find_counted_loops(function, plan.charges, plan.flushes);
  choose_loop_forms(function, placed.counted, plan.flushes, frequencies, target);
  BlockCharges left = plan.charges;
  // An exit resolved there carries the count's code, into which its fixed
  // part merges; a deferred one charges it like any chord.
  EdgeCharges on_exits;
  DenseSet<Edge> carrying;
  for (const CountedLoop& loop : placed.counted) {
    for (const BasicBlock* block : loop.spine_blocks)
      left.erase(block);
    for (const CountedLoop::Exit& exit : loop.exits) {
      const Edge edge{exit.from, exit_target(exit)};
      on_exits[edge] = loop.deferred ? fixed_part(loop, exit, true) : exit.spine_before;
      if (!loop.deferred) carrying.insert(edge);
    }
  }
  std::optional<EdgePlacement> edges =
      place_on_edges(function, left, on_exits, carrying, plan.flushes, frequencies);
  if (!edges) {
    charge_every_block(function, left, placed);
    return placed;
  }
  give_exits_their_chords(edges->edges, placed.counted);
  placed.before = std::move(edges->before);
  placed.after = std::move(edges->after);
  placed.on_edges = std::move(edges->edges);
  return placed;
}

void charge_at(Instruction& point, const BlockCharge& amount, const Pending& pending,
               SmallPtrSetImpl<Instruction*>& sums) {
  IRBuilder<> builder(&point);
  charge(builder, builder.getInt64(amount.cost), builder.getInt64(amount.constant), pending, sums);
}

// The deferred loops' totals, one per loop, in the loops' order.
std::vector<DeferredTotal> open_totals(Function& function, const std::vector<CountedLoop>& loops,
                                       const TargetInfo& target) {
  std::vector<DeferredTotal> totals;
  for (const CountedLoop& loop : loops)
    if (loop.deferred) totals.push_back(open_total(function, loop, !target.memory_operands));
  return totals;
}

// The blocks charge running sums held in registers; the sums reach the
// thread's accumulators before every call, return and resume, so at every
// commit, wherever it happens, the accumulators hold exactly what per-block
// updates would have put there. The deferred loops' totals are resolved
// into the sums just before the flushes they reach.
void meter_function(Function& function, std::uint64_t key, const Runtime& runtime,
                    const TargetInfo& target) {
  const Plan plan = plan_metering(function, key);
  if (!plan.charges.empty()) {
    const Charges placed = place_charges(function, plan, target);
    const Pending pending = open_pending(function);
    const std::vector<DeferredTotal> totals = open_totals(function, placed.counted, target);
    SmallPtrSet<Instruction*, 32> sums;
    for (const auto& [point, amount] : placed.before)
      charge_at(*point, amount, pending, sums);
    for (const EdgeCharge& chord : placed.on_edges)
      charge_at(edge_point(*chord.from, *chord.to), chord.charge, pending, sums);
    ConstantTable table;
    auto total = totals.begin();
    for (const CountedLoop& loop : placed.counted)
      count_loop(loop, pending, sums, immediate_constants ? nullptr : &table,
                 loop.deferred ? &*total++ : nullptr);
    std::vector<Instruction*> updates;
    std::vector<WeakVH> parities;
    for (Instruction* point : plan.flushes) {
      resolve_totals(*point, totals, pending, sums, parities);
      flush_before(*point, pending, runtime.accumulators, updates);
    }
    // After the flushes, whose sums restart at 0 just before their points.
    for (const auto& [point, amount] : placed.after)
      charge_at(*point->getNextNode(), amount, pending, sums);
    std::vector<Instruction*> flushed;
    std::vector<AllocaInst*> slots;
    for (const DeferredTotal& deferred : totals)
      if (!deferred.in_frame) slots.push_back(deferred.slot);
    for (Instruction* update : promote_pending(function, pending, slots, sums, updates))
      if (update->getOpcode() == Instruction::Xor) flushed.push_back(update);
    if (!immediate_constants) {
      resolve_parities(table, parities);
      tabulate_signature_constants(table, flushed);
    }
    emit_table(function, table);
  }
  for (Instruction* point : plan.commits)
    commit_before(*point, runtime);
  drop_purity(function);
}

} // namespace

PreservedAnalyses MeteringPass::run(Module& module, ModuleAnalysisManager& analyses) {
  // A module is metered once, however often the pass is scheduled.
  if (module.getModuleFlag(metered_flag) != nullptr) return PreservedAnalyses::all();
  module.addModuleFlag(Module::Max, metered_flag, 1);

  const Runtime runtime = declare_runtime(module);
  const StringRef source = relative_source_name(module);
  FunctionAnalysisManager& functions =
      analyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
  for (Function& function : module)
    if (is_metered(function)) {
      const TargetTransformInfo& info = functions.getResult<TargetIRAnalysis>(function);
      const TargetInfo target{info.getNumberOfRegisters(info.getRegisterClassForType(false)),
                              Triple(module.getTargetTriple()).isX86()};
      meter_function(function, function_key(source, function.getName()), runtime, target);
    }
  return PreservedAnalyses::none();
}

} // namespace zel_metering_pass
