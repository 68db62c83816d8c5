#include "edge_charges.h"

#include <algorithm>
#include <numeric>

#include <llvm/IR/CFG.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Support/MathExtras.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

using namespace llvm;

namespace zel_metering_pass {
namespace {

// What a chord costs per run, in tenths of instructions, roughly: an add
// and a xor of a loaded constant; one more jump when the edge needs a block
// of its own. A chord at the end of a block costs a little more than one
// at the start of the next: when the code ends several blocks that meet,
// the code generator sinks it into the join, with a move of each constant
// on every way in. A chord on an edge that carries code anyway only changes
// constants there; a potential at a flush takes an add and a xor more.
constexpr std::uint64_t chord_cost = 30;
constexpr std::uint64_t chord_at_end_cost = 31;
constexpr std::uint64_t split_chord_cost = 40;
constexpr std::uint64_t charged_chord_cost = 10;
constexpr std::uint64_t flush_cost = 30;

// An edge of the graph: a control-flow edge (from -> to) between the node
// its source leaves from and the start of `to`, or a flush's tie between
// the start of `to` and the root (from is null).
struct GraphEdge {
  unsigned source, target;
  std::uint64_t weight; // what it saves in the tree
  bool forced;          // it cannot carry code
  BasicBlock* from;
  BasicBlock* to;
};

struct Graph {
  unsigned nodes = 1; // node 0 is the root
  DenseMap<const BasicBlock*, unsigned> start;
  DenseMap<const BasicBlock*, unsigned> leave; // the node a block's edges leave from
  DenseMap<const BasicBlock*, std::pair<Instruction*, Instruction*>> flushes; // first, last
  DenseMap<const BasicBlock*, unsigned> restart; // the node after the last flush
  std::vector<GraphEdge> edges;
};

bool needs_own_block(const BasicBlock& from, const BasicBlock& to) {
  return to.getUniquePredecessor() != &from && from.getUniqueSuccessor() != &to;
}

bool can_carry_code(const BasicBlock& from, const BasicBlock& to) {
  if (to.getUniquePredecessor() == &from) return to.getFirstInsertionPt() != to.end();
  if (from.getUniqueSuccessor() == &to) return true;
  const Instruction* terminator = from.getTerminator();
  return !to.isEHPad() && !isa<IndirectBrInst>(terminator) && !isa<CallBrInst>(terminator);
}

void add_nodes(Function& function, const SmallSetVector<Instruction*, 16>& flush_points,
               Graph& graph) {
  for (BasicBlock& block : function)
    graph.start[&block] = graph.nodes++;
  for (BasicBlock& block : function) {
    Instruction* first = nullptr;
    Instruction* last = nullptr;
    for (Instruction& instruction : block)
      if (flush_points.contains(&instruction)) {
        if (first == nullptr) first = &instruction;
        last = &instruction;
      }
    graph.leave[&block] = graph.start[&block];
    if (first == nullptr) continue;
    graph.flushes[&block] = {first, last};
    if (last->isTerminator()) {
      graph.leave[&block] = 0;
    } else {
      graph.restart[&block] = graph.nodes;
      graph.leave[&block] = graph.nodes++;
    }
  }
}

void add_edges(Function& function, const DenseSet<Edge>& carrying, const Frequencies& frequencies,
               Graph& graph) {
  for (BasicBlock& from : function) {
    SmallPtrSet<const BasicBlock*, 4> seen; // a switch may name a block twice
    for (BasicBlock* to : successors(&from)) {
      if (!seen.insert(to).second) continue;
      const std::uint64_t cost = carrying.contains({&from, to})        ? charged_chord_cost
                                 : needs_own_block(from, *to)          ? split_chord_cost
                                 : to->getUniquePredecessor() == &from ? chord_cost
                                                                       : chord_at_end_cost;
      graph.edges.push_back({graph.leave[&from], graph.start[to],
                             SaturatingMultiply(frequencies.of(from, *to), cost),
                             !can_carry_code(from, *to), &from, to});
    }
    if (graph.flushes.count(&from))
      graph.edges.push_back({graph.start[&from], 0,
                             SaturatingMultiply(frequencies.of(from), flush_cost), false, nullptr,
                             &from});
  }
}

unsigned find_root(std::vector<unsigned>& parents, unsigned node) {
  while (parents[node] != node)
    node = parents[node] = parents[parents[node]];
  return node;
}

// Kruskal's maximum spanning forest: edges that cannot carry code first,
// then by weight, the earlier edge on ties, so that the result is fixed.
std::vector<bool> spanning_tree(const Graph& graph) {
  std::vector<unsigned> order(graph.edges.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
    const GraphEdge& x = graph.edges[a];
    const GraphEdge& y = graph.edges[b];
    return x.forced != y.forced ? x.forced : x.weight > y.weight;
  });
  std::vector<unsigned> parents(graph.nodes);
  std::iota(parents.begin(), parents.end(), 0);
  std::vector<bool> in_tree(graph.edges.size(), false);
  for (unsigned i : order) {
    const unsigned a = find_root(parents, graph.edges[i].source);
    const unsigned b = find_root(parents, graph.edges[i].target);
    if (a == b) continue;
    parents[a] = b;
    in_tree[i] = true;
  }
  return in_tree;
}

// What the edge from -> to adds in plain terms: the charge of `to`, and
// what the edge carries itself.
BlockCharge charge_of(const BlockCharges& charges, const EdgeCharges& on_edges,
                      const BasicBlock* from, const BasicBlock* to) {
  BlockCharge total{0, 0};
  if (auto found = charges.find(to); found != charges.end()) total = found->second;
  if (auto found = on_edges.find({from, to}); found != on_edges.end())
    add_charge(total, found->second);
  return total;
}

// The potential of every node, so that each tree edge adds nothing: the
// root and the first node of every other tree at 0.
std::vector<BlockCharge> potentials(const Graph& graph, const std::vector<bool>& in_tree,
                                    const BlockCharges& charges, const EdgeCharges& on_edges) {
  std::vector<std::vector<unsigned>> incident(graph.nodes);
  for (unsigned i = 0; i < graph.edges.size(); ++i)
    if (in_tree[i]) {
      incident[graph.edges[i].source].push_back(i);
      incident[graph.edges[i].target].push_back(i);
    }
  std::vector<BlockCharge> potential(graph.nodes, {0, 0});
  std::vector<bool> reached(graph.nodes, false);
  for (unsigned root = 0; root < graph.nodes; ++root) {
    if (reached[root]) continue;
    reached[root] = true;
    std::vector<unsigned> work{root};
    while (!work.empty()) {
      const unsigned node = work.back();
      work.pop_back();
      for (unsigned i : incident[node]) {
        const GraphEdge& edge = graph.edges[i];
        const unsigned other = edge.source == node ? edge.target : edge.source;
        if (reached[other]) continue;
        reached[other] = true;
        work.push_back(other);
        // Along u -> v: P(v) = P(u) - c(v) and K(v) = K(u) ^ k(v); a tie
        // keeps the potential.
        const BlockCharge step = edge.from != nullptr
                                     ? charge_of(charges, on_edges, edge.from, edge.to)
                                     : BlockCharge{0, 0};
        potential[other] = {edge.source == node ? potential[node].cost - step.cost
                                                : potential[node].cost + step.cost,
                            potential[node].constant ^ step.constant};
      }
    }
  }
  return potential;
}

bool is_zero(const BlockCharge& charge) {
  return charge.cost == 0 && charge.constant == 0;
}

} // namespace

std::optional<EdgePlacement> place_on_edges(Function& function, const BlockCharges& charges,
                                            const EdgeCharges& on_edges,
                                            const DenseSet<Edge>& carrying,
                                            const SmallSetVector<Instruction*, 16>& flush_points,
                                            const Frequencies& frequencies) {
  Graph graph;
  add_nodes(function, flush_points, graph);
  add_edges(function, carrying, frequencies, graph);
  const std::vector<BlockCharge> potential =
      potentials(graph, spanning_tree(graph), charges, on_edges);

  EdgePlacement placed;
  BasicBlock& entry = function.getEntryBlock();
  BlockCharge opening = charge_of(charges, on_edges, nullptr, &entry);
  add_charge(opening, potential[graph.start[&entry]]);
  if (!is_zero(opening)) placed.before.emplace_back(&charge_point(entry), opening);
  for (const GraphEdge& edge : graph.edges) {
    if (edge.from == nullptr) continue;
    const BlockCharge& at = potential[edge.source];
    BlockCharge amount = charge_of(charges, on_edges, edge.from, edge.to);
    add_charge(amount, potential[edge.target]);
    amount = {amount.cost - at.cost, amount.constant ^ at.constant};
    if (is_zero(amount)) continue;
    if (edge.forced) return std::nullopt;
    placed.edges.push_back({edge.from, edge.to, amount});
  }
  for (BasicBlock& block : function) {
    auto flushes = graph.flushes.find(&block);
    if (flushes == graph.flushes.end()) continue;
    const BlockCharge& at = potential[graph.start[&block]];
    if (!is_zero(at))
      placed.before.emplace_back(flushes->second.first, BlockCharge{0 - at.cost, at.constant});
    if (auto restart = graph.restart.find(&block); restart != graph.restart.end())
      if (!is_zero(potential[restart->second]))
        placed.after.emplace_back(flushes->second.second, potential[restart->second]);
  }
  return placed;
}

Instruction& edge_point(BasicBlock& from, BasicBlock& to) {
  if (to.getUniquePredecessor() == &from) return charge_point(to);
  if (from.getUniqueSuccessor() == &to) return *from.getTerminator();
  BasicBlock* between =
      SplitCriticalEdge(&from, &to, CriticalEdgeSplittingOptions().setMergeIdenticalEdges());
  return *between->getTerminator();
}

Instruction& charge_point(BasicBlock& block) {
  auto point = block.getFirstInsertionPt();
  while (isa<AllocaInst>(*point) && cast<AllocaInst>(*point).isStaticAlloca())
    ++point;
  return *point;
}

} // namespace zel_metering_pass
