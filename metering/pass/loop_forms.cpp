#include "loop_forms.h"

#include <algorithm>

#include <llvm/ADT/BitVector.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/IR/CFG.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/raw_ostream.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

enum class Forms { model, resolved, deferred, deferred_in_registers, per_block };

// Tests build every loop in one form, whatever it costs.
cl::opt<Forms>
    forms("metering-loop-forms", cl::desc("How counted loops charge their spines"),
          cl::values(clEnumValN(Forms::model, "model", "as the cost model chooses"),
                     clEnumValN(Forms::resolved, "resolved", "at their exits"),
                     clEnumValN(Forms::deferred, "deferred", "through totals in the frame"),
                     clEnumValN(Forms::deferred_in_registers, "deferred-in-registers",
                                "through totals kept as values"),
                     clEnumValN(Forms::per_block, "per-block", "block by block")),
          cl::init(Forms::model), cl::Hidden);

cl::opt<bool> explain("metering-explain-loops",
                      cl::desc("Print the cost model's figures and choice for each counted loop"),
                      cl::init(false), cl::Hidden);

// What the metering's pieces of code take on the target, in instructions
// (read off the code the targets' compilers make of them).
struct TargetCosts {
  double parity_entry; // the parity's table entry: and, [add,] load, xor
  double chord;        // an add of the cost, and the xor of a loaded constant
  // A chord beside a deferred count, whose constant needs a register more
  // where the count's code needs its own.
  double chord_at_count;
  double frame_add;  // a register added to a slot of the frame
  double resolution; // a total resolved into the sums at a flush
};
constexpr TargetCosts load_store_target{4, 3, 4, 3, 9};
constexpr TargetCosts memory_operand_target{2, 2, 2, 1, 7};

// The two running sums and the constant table's address.
constexpr unsigned metering_registers = 3;

// Loops whose trip count the code does not fix are taken to run a few
// times, as the lists of a formula's literals and of a variable's
// occurrences do, where the compiler's static estimate gives every such loop
// some thirty rounds. An inner loop that starts where the variable of its
// enclosing loop stands walks what is left of that loop's range: half of it,
// on average.
constexpr double expected_trips = 3;

// A loop is deferred only where that saves a tenth of the resolved cost: the
// static frequencies are guesses (which exit a loop takes, mostly), and a
// change of form moves the code generator's choices elsewhere too.
constexpr double deferral_margin = 0.9;

bool in_general_register(const Value& value) {
  if (const auto* alloca = dyn_cast<AllocaInst>(&value); alloca && alloca->isStaticAlloca())
    return false; // a frame address, rebuilt where it is used
  const Type* type = value.getType();
  return type->isPointerTy() || (type->isIntegerTy() && type->getIntegerBitWidth() > 1 &&
                                 type->getIntegerBitWidth() <= 64);
}

// How many values of general registers are live at the start of each block.
class Liveness {
public:
  explicit Liveness(Function& function) {
    for (Argument& argument : function.args())
      number(argument);
    for (BasicBlock& block : function)
      for (Instruction& instruction : block)
        number(instruction);
    for (BasicBlock& block : function)
      summarise(block);
    solve(function);
  }

  unsigned at_start(const BasicBlock& block) const {
    return static_cast<unsigned>(live_in.lookup(&block).count());
  }

private:
  void number(Value& value) {
    if (in_general_register(value)) ids.try_emplace(&value, static_cast<unsigned>(ids.size()));
  }
  int id_of(const Value* value) const {
    auto found = ids.find(value);
    return found == ids.end() ? -1 : static_cast<int>(found->second);
  }

  // What a block reads before it defines (phis read on their incoming
  // edges, so they count at the end of the predecessor), and defines.
  void summarise(BasicBlock& block) {
    BitVector& used = uses[&block];
    BitVector& defined = defs[&block];
    used.resize(ids.size());
    defined.resize(ids.size());
    for (Instruction& instruction : block) {
      if (!isa<PHINode>(instruction))
        for (const Use& operand : instruction.operands())
          if (const int id = id_of(operand.get()); id >= 0 && !defined.test(id)) used.set(id);
      if (const int id = id_of(&instruction); id >= 0) defined.set(id);
    }
  }

  void solve(Function& function) {
    for (BasicBlock& block : function)
      live_in[&block].resize(ids.size());
    for (bool changed = true; changed;) {
      changed = false;
      for (BasicBlock& block : reverse(function)) {
        BitVector live(ids.size());
        for (BasicBlock* successor : successors(&block)) {
          BitVector in = live_in[successor];
          for (PHINode& phi : successor->phis()) {
            if (const int id = id_of(&phi); id >= 0) in.reset(id);
            if (const int id = id_of(phi.getIncomingValueForBlock(&block)); id >= 0) in.set(id);
          }
          live |= in;
        }
        live.reset(defs[&block]);
        live |= uses[&block];
        if (live != live_in[&block]) {
          live_in[&block] = std::move(live);
          changed = true;
        }
      }
    }
  }

  DenseMap<const Value*, unsigned> ids;
  DenseMap<const BasicBlock*, BitVector> uses, defs, live_in;
};

// Where a total would be live: the blocks reached from the loop's exits
// before a flush, and the frequency of the flushes that end them.
struct Reach {
  std::vector<const BasicBlock*> blocks;
  std::vector<Instruction*> flushes; // the first of each block reached
  double frequency = 0;              // of the flushes
};

Instruction* first_flush(const BasicBlock& block, const SmallSetVector<Instruction*, 16>& flushes) {
  for (const Instruction& instruction : block)
    if (flushes.contains(const_cast<Instruction*>(&instruction)))
      return const_cast<Instruction*>(&instruction);
  return nullptr;
}

Reach reach_of(const CountedLoop& loop, const SmallSetVector<Instruction*, 16>& flushes,
               const Frequencies& frequencies) {
  Reach reach;
  SmallPtrSet<const BasicBlock*, 32> seen;
  std::vector<const BasicBlock*> work;
  for (const CountedLoop::Exit& exit : loop.exits)
    work.push_back(exit.from->getTerminator()->getSuccessor(exit.successor));
  while (!work.empty()) {
    const BasicBlock* block = work.back();
    work.pop_back();
    if (!seen.insert(block).second) continue;
    reach.blocks.push_back(block);
    if (Instruction* flush = first_flush(*block, flushes)) {
      reach.flushes.push_back(flush);
      reach.frequency += static_cast<double>(frequencies.of(*block));
      continue;
    }
    for (const BasicBlock* successor : successors(block))
      work.push_back(successor);
  }
  return reach;
}

bool is_zero(const BlockCharge& charge) {
  return charge.cost == 0 && charge.constant == 0;
}

// The fuel of n iterations from the count: an add when the spine's cost is
// the step, else a shift and a multiply-add (or two shifted adds).
double fuel_of_count(const CountedLoop& loop) {
  const std::int64_t unit = loop.induction.variable != nullptr ? loop.induction.step : 1;
  return static_cast<std::int64_t>(loop.spine.cost) == unit ? 1 : 3;
}

struct Estimate {
  CountedLoop* loop;
  Reach reach;
  double exits = 0, iterations = 0;
  // Each form's cost, the deferred one with its total in the frame and in
  // a register.
  double per_block = 0, resolved = 0, in_frame = 0, in_register = 0;
};

// Whether the loop's induction variable starts at a variable of the
// enclosing loop (or a constant beyond it).
bool walks_the_rest(const CountedLoop& loop, const Frequencies& frequencies) {
  const Loop* inner = frequencies.loops.getLoopFor(loop.header);
  const Loop* outer = inner != nullptr ? inner->getParentLoop() : nullptr;
  if (outer == nullptr || loop.induction.variable == nullptr) return false;
  const Value* start = loop.induction.start;
  if (const auto* add = dyn_cast<BinaryOperator>(start); add != nullptr &&
                                                         add->getOpcode() == Instruction::Add &&
                                                         isa<ConstantInt>(add->getOperand(1)))
    start = add->getOperand(0);
  const auto* phi = dyn_cast<PHINode>(start);
  return phi != nullptr && phi->getParent() == outer->getHeader();
}

// The completed iterations, by the static estimate of how often the loop
// is entered and the trips above.
double iterations_of(const CountedLoop& loop, const Frequencies& frequencies) {
  const double back = static_cast<double>(frequencies.of(*loop.latch, *loop.header));
  const double entries = static_cast<double>(frequencies.of(*loop.header)) - back;
  if (entries <= 0) return back;
  const double trips =
      walks_the_rest(loop, frequencies) ? (expected_trips - 1) / 2 : expected_trips;
  return entries * std::min(back / entries, trips);
}

Estimate estimate(CountedLoop& loop, const SmallSetVector<Instruction*, 16>& flushes,
                  const Frequencies& frequencies, const TargetCosts& target) {
  Estimate e{&loop, reach_of(loop, flushes, frequencies)};
  e.iterations = iterations_of(loop, frequencies);
  const double counter = loop.induction.variable == nullptr ? e.iterations : 0;
  e.per_block = target.chord * e.iterations;
  e.resolved = e.in_frame = e.in_register = counter;
  const double flushes_reached = target.resolution * e.reach.frequency;
  e.in_frame += flushes_reached;
  e.in_register += flushes_reached;
  for (const CountedLoop::Exit& exit : loop.exits) {
    const double runs = static_cast<double>(
        frequencies.of(*exit.from, *exit.from->getTerminator()->getSuccessor(exit.successor)));
    e.exits += runs;
    const bool resolved_fixed = !is_zero(fixed_part(loop, exit, false));
    const double deferred_fixed = is_zero(fixed_part(loop, exit, true)) ? 0 : target.chord_at_count;
    // The count (a sub), its fuel and parity, and the fixed part's cost,
    // which merges into the fuel's sum and the parity's entries.
    e.resolved += runs * (1 + fuel_of_count(loop) + target.parity_entry + resolved_fixed);
    e.in_frame += runs * (1 + target.frame_add + deferred_fixed);
    e.in_register += runs * (2 + deferred_fixed);
  }
  return e;
}

void print(const Function& function, const Estimate& e, double entry, unsigned pressure,
           const char* choice) {
  unsigned ordinal = 0;
  for (const BasicBlock& block : function) {
    if (&block == e.loop->header) break;
    ++ordinal;
  }
  errs() << "metering loop " << function.getName() << " at block " << ordinal << " ("
         << e.loop->blocks.size() << " blocks, spine " << e.loop->spine.cost << ", step "
         << e.loop->induction.step << ", " << e.loop->exits.size() << " exits): exits "
         << e.exits / entry << " iterations " << e.iterations / entry << " flushes "
         << e.reach.frequency / entry << " pressure " << pressure << "; per block "
         << e.per_block / entry << ", resolved " << e.resolved / entry << ", deferred "
         << e.in_register / entry << " (register) or " << e.in_frame / entry
         << " (frame): " << choice << "\n";
}

} // namespace

void choose_loop_forms(Function& function, std::vector<CountedLoop>& loops,
                       const SmallSetVector<Instruction*, 16>& flushes,
                       const Frequencies& frequencies, const TargetInfo& target) {
  if (loops.empty()) return;
  if (forms != Forms::model) {
    if (forms == Forms::per_block) loops.clear();
    if (forms == Forms::deferred || forms == Forms::deferred_in_registers)
      for (CountedLoop& loop : loops) {
        loop.deferred = true;
        loop.resolutions = reach_of(loop, flushes, frequencies).flushes;
        loop.total_in_frame = forms == Forms::deferred;
      }
    return;
  }
  const TargetCosts& costs = target.memory_operands ? memory_operand_target : load_store_target;
  const Liveness liveness(function);
  std::vector<Estimate> estimates;
  for (CountedLoop& loop : loops)
    estimates.push_back(estimate(loop, flushes, frequencies, costs));
  // The loops that save most by deferring get the registers first.
  std::stable_sort(estimates.begin(), estimates.end(), [](const Estimate& a, const Estimate& b) {
    return a.resolved - std::min(a.in_frame, a.in_register) >
           b.resolved - std::min(b.in_frame, b.in_register);
  });
  DenseMap<const BasicBlock*, unsigned> totals; // in registers at the start of a block
  SmallPtrSet<const CountedLoop*, 8> per_block;
  const double entry = std::max<double>(1, static_cast<double>(frequencies.of(function.front())));
  for (Estimate& e : estimates) {
    unsigned pressure = 0;
    for (const BasicBlock* block : e.reach.blocks)
      pressure = std::max(pressure, liveness.at_start(*block) + totals.lookup(block));
    const bool fits = pressure + metering_registers + 1 <= target.registers;
    const double deferred = fits ? std::min(e.in_register, e.in_frame) : e.in_frame;
    const char* choice = "resolved";
    if (e.per_block < std::min(e.resolved, deferred)) {
      per_block.insert(e.loop);
      choice = "per block";
    } else if (deferred < deferral_margin * e.resolved) {
      e.loop->deferred = true;
      e.loop->resolutions = e.reach.flushes;
      e.loop->total_in_frame = !fits || e.in_frame <= e.in_register;
      if (!e.loop->total_in_frame)
        for (const BasicBlock* block : e.reach.blocks)
          ++totals[block];
      choice = e.loop->total_in_frame ? "deferred, in the frame" : "deferred, in a register";
    }
    if (explain) print(function, e, entry, pressure, choice);
  }
  // The loop whose exits run most often comes first, so that its
  // constants open the function's table: at offset 0 the parity's entry is
  // one load indexed by the parity, with no add of the table's address.
  DenseMap<const BasicBlock*, double> exits;
  for (const Estimate& e : estimates)
    exits[e.loop->header] = e.exits;
  erase_if(loops, [&](const CountedLoop& loop) { return per_block.contains(&loop); });
  std::stable_sort(loops.begin(), loops.end(), [&](const CountedLoop& a, const CountedLoop& b) {
    return exits.lookup(a.header) > exits.lookup(b.header);
  });
}

} // namespace zel_metering_pass
