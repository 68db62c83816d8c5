// How each counted loop charges its spine, chosen by what each way costs.
//
// Per block: the spine stays with the other blocks on the chords of the
// spanning tree (edge_charges.h), which costs about a chord (an add and the
// xor of a loaded constant, 3 instructions) in every completed iteration.
// Resolved at the exits: each exit charges n * C and the parity's constant
// (the count, the fuel, a table entry and its xor: about 7). Deferred: each
// exit only adds its progress to a total kept by the function (a sub and an
// add: 2), and every flush that the total reaches resolves it into fuel and
// signature (about 6 each time). A loop without an induction variable of its
// own adds a counter (1 per iteration) to the two counted forms.
//
// The costs are weighed by the static block frequencies (frequencies.h):
// the trips of the loop (its latch's frequency against its exits'), its
// exits' frequency, and that of the flushes its total would reach before
// another flush (the distance to the next flush: a total that reaches a
// flush in every outer iteration pays its resolution as often). A total also
// takes a register from the exits to those flushes: where the values live
// there (counted on the code before the metering, by a liveness analysis)
// and the totals already chosen fill the target's registers, the total is
// taken to be spilled, a load and a store more at each exit. Loops are
// chosen in the order of what deferral saves, so that the hottest exits
// get the registers first.
#pragma once

#include <vector>

#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Function.h>

#include "frequencies.h"
#include "loop_counters.h"

namespace zel_metering_pass {

// What the cost model knows of the target.
struct TargetInfo {
  unsigned registers;   // general registers
  bool memory_operands; // arithmetic can add to memory in one instruction
};

// Sets `deferred` on the loops that defer, and removes those charged per
// block.
void choose_loop_forms(llvm::Function& function, std::vector<CountedLoop>& loops,
                       const llvm::SmallSetVector<llvm::Instruction*, 16>& flushes,
                       const Frequencies& frequencies, const TargetInfo& target);

} // namespace zel_metering_pass
