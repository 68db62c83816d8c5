// The set-up of a solve: the seeded stream, the simplification of the
// clauses to a fixpoint, and the occurrence lists.
#include <string>

#include "common/failure.h"
#include "zel-algorithms/src/satisfiability/vantrel/internal.h"

namespace zel_algorithms::satisfiability::vantrel {
namespace {

using zel_common::raise_failure;

// Whether `literal` occurs behind position i of the clause. The literal is
// 64-bit so that the negation of INT32_MIN is representable (and found in no
// clause).
bool occurs_after(const Clause& clause, std::size_t i, std::int64_t literal) {
  for (std::size_t k = i + 1; k < clause.size(); ++k)
    if (clause[k] == literal) return true;
  return false;
}

// Checks (a) to (f) on each literal of a clause, in order, collecting the
// surviving literals. Returns false when the clause is discarded, as
// satisfied by a forced value or as a tautology.
bool collect_kept_literals(const SolverState& state, const Clause& clause, Clause& kept_literals,
                           bool& unchanged) {
  for (std::size_t i = 0; i < clause.size(); ++i) {
    const std::int32_t literal = clause[i];
    const std::uint64_t v = variable_of(literal);
    if (v >= state.num_variables) raise_literal_out_of_range(literal, state.num_variables);
    const bool forced_true = state.forced_true[v] != 0;
    const bool forced_false = state.forced_false[v] != 0;
    const bool satisfied = literal > 0 ? forced_true : forced_false;
    if (satisfied || occurs_after(clause, i, -std::int64_t{literal})) {
      unchanged = false;
      return false;
    }
    if (forced_true || forced_false || occurs_after(clause, i, literal)) {
      unchanged = false; // a false literal, or one that occurs again later
      continue;
    }
    append(kept_literals, literal);
  }
  return true;
}

void force(SolverState& state, std::int32_t unit) {
  TruthValues& forced = unit > 0 ? state.forced_true : state.forced_false;
  forced[variable_of(unit)] = 1;
}

// One pass over current_clauses into next_clauses. Returns false when a
// clause loses all of its literals.
bool simplification_pass(SolverState& state, ClauseList& next_clauses, bool& unchanged) {
  for (const Clause& clause : state.current_clauses) {
    Clause kept_literals;
    kept_literals.reserve(clause.size());
    if (!collect_kept_literals(state, clause, kept_literals, unchanged)) continue;
    if (kept_literals.empty()) return false;
    if (kept_literals.size() == 1) {
      force(state, kept_literals[0]); // holds at once for the rest of the pass
      unchanged = false;
      continue;
    }
    append(next_clauses, std::move(kept_literals));
  }
  return true;
}

// The host's arrays may be null only when they are empty.
void raise_null_array(const std::string& name, std::size_t count) {
  raise_failure("null pointer: " + name + " is null for " + std::to_string(count) + " elements");
}

void check_clause_array(const zel_challenge& challenge) {
  if (challenge.clauses == nullptr && challenge.num_clauses > 0)
    raise_null_array("challenge.clauses", challenge.num_clauses);
}

void check_literal_array(const zel_clause& clause, std::size_t c) {
  if (clause.literals == nullptr && clause.num_literals > 0)
    raise_null_array("challenge.clauses[" + std::to_string(c) + "].literals", clause.num_literals);
}

ClauseNumbers& occurrences_of(SolverState& state, std::int32_t literal) {
  std::vector<ClauseNumbers>& lists = literal > 0 ? state.pos_occurrences : state.neg_occurrences;
  return lists[variable_of(literal)];
}

} // namespace

void raise_literal_out_of_range(std::int32_t literal, std::uint64_t num_variables) {
  raise_failure("index out of range: literal " + std::to_string(literal) +
                " names no variable of " + std::to_string(num_variables));
}

void check_variable_count(std::uint64_t num_variables) {
  constexpr std::uint64_t largest_array_size = ~std::uint64_t{0} >> 1;
  if (num_variables > largest_array_size)
    raise_failure("capacity overflow: " + std::to_string(num_variables) +
                  " variables exceed the largest array size");
}

SolverState create_solver_state(const zel_challenge& challenge) {
  using zel_challenges::random_streams::load_le64;
  using zel_challenges::random_streams::seed_stream_from_value;
  SolverState state;
  state.num_variables = challenge.num_variables;
  state.solver_stream = seed_stream_from_value(load_le64(challenge.seed));
  state.forced_true = TruthValues(state.num_variables);
  state.forced_false = TruthValues(state.num_variables);
  check_clause_array(challenge);
  state.current_clauses.reserve(challenge.num_clauses);
  for (std::size_t c = 0; c < challenge.num_clauses; ++c) {
    const zel_clause& clause = challenge.clauses[c];
    check_literal_array(clause, c);
    append(state.current_clauses, Clause(clause.literals, clause.literals + clause.num_literals));
  }
  return state;
}

bool simplify(SolverState& state) {
  while (!state.current_clauses.empty()) {
    ClauseList next_clauses;
    next_clauses.reserve(state.current_clauses.size());
    bool unchanged = true;
    if (!simplification_pass(state, next_clauses, unchanged)) return false;
    if (unchanged) {
      state.work_clauses = std::move(next_clauses);
      break;
    }
    state.current_clauses = std::move(next_clauses); // releases the old list
  }
  state.num_clauses = state.work_clauses.size();
  return true;
}

// Every list that receives an entry first gets room for floor(m / n) + 1
// clause numbers, all in one pass before any list is filled; only lists that
// receive more entries grow.
void build_occurrence_lists(SolverState& state) {
  state.pos_occurrences = std::vector<ClauseNumbers>(state.num_variables);
  state.neg_occurrences = std::vector<ClauseNumbers>(state.num_variables);
  if (state.num_clauses == 0) return;
  const std::uint64_t room = state.num_clauses / state.num_variables + 1;
  for (const Clause& clause : state.work_clauses)
    for (std::int32_t literal : clause) {
      ClauseNumbers& list = occurrences_of(state, literal);
      if (list.capacity() == 0) list.reserve(room);
    }
  for (std::uint64_t c = 0; c < state.num_clauses; ++c)
    for (std::int32_t literal : state.work_clauses[c])
      append(occurrences_of(state, literal), c);
}

} // namespace zel_algorithms::satisfiability::vantrel
