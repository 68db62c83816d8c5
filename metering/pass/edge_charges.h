// Charges on the edges of the control-flow graph, placed by potentials.
//
// What a function's running sums hold matters at its flushes only. Give
// every block b a constant potential P(b) and keep the sums at
//   R = T + P(b)   at the start of b,
// where T is what the blocks charged since the last flush. Then the edge
// u -> v adds c(v) + P(v) - P(u) (for the signature, k(v) ^ P(v) ^ P(u)),
// a flush in b adds R - P(b), and after its last flush a block restarts the
// sums at a constant of its own choice. Potentials that follow a spanning
// tree of the graph make every edge of the tree add nothing: only the other
// edges (the chords) carry code. The tree keeps the most frequent edges, by
// the compiler's static block frequencies, so the chords are cold ones.
// This is the classic placement of edge counters on the chords of a
// spanning tree, with weights instead of counts: fuel is additive, and the
// XOR of 64-bit words is a group as well, so both sums follow exactly.
//
// The graph: a root standing for "just flushed" (potential 0), a node per
// block start, and a node for the point after the last flush of a block
// whose last flush is not its terminator. A block's start is tied to the
// root by its first flush (the flush adds -P(b) unless P(b) is 0).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/DenseSet.h>
#include <llvm/ADT/SetVector.h>
#include <llvm/IR/Function.h>

#include "frequencies.h"
#include "loop_counters.h"

namespace zel_metering_pass {

struct EdgeCharge {
  llvm::BasicBlock* from;
  llvm::BasicBlock* to;
  BlockCharge charge;
};

using Edge = std::pair<const llvm::BasicBlock*, const llvm::BasicBlock*>;

struct EdgePlacement {
  // The entry's opening charge, and what a block's first flush takes back
  // of its potential: each added just before its instruction.
  std::vector<std::pair<llvm::Instruction*, BlockCharge>> before;
  // Where a block restarts its sums after its last flush: added just after
  // the instruction.
  std::vector<std::pair<llvm::Instruction*, BlockCharge>> after;
  // The chords' amounts, in a fixed order; not yet given a place.
  std::vector<EdgeCharge> edges;
};

using EdgeCharges = llvm::DenseMap<Edge, BlockCharge>;

// The placement of `charges` (by block, each made at the block's start) and
// `on_edges` (made on edges, the exits of counted loops) on chords;
// `carrying` are the edges that carry code anyway, where a chord costs
// little. `flushes` are the function's flush points. Empty when an edge that
// cannot carry code (into a shared landing pad) would have to be a chord:
// the caller then charges every block at its start.
std::optional<EdgePlacement>
place_on_edges(llvm::Function& function, const BlockCharges& charges, const EdgeCharges& on_edges,
               const llvm::DenseSet<Edge>& carrying,
               const llvm::SmallSetVector<llvm::Instruction*, 16>& flushes,
               const Frequencies& frequencies);

// Where code that runs on the edge from -> to goes: the start of `to` when
// `from` is its only predecessor, the end of `from` when `to` is its only
// successor, else a block of its own on the edge.
llvm::Instruction& edge_point(llvm::BasicBlock& from, llvm::BasicBlock& to);

// The first insertion point of a block, past the static allocas that open
// the entry block, so that they stay where the code generator expects
// frame objects.
llvm::Instruction& charge_point(llvm::BasicBlock& block);

} // namespace zel_metering_pass
