// The phases of a solve, one function each, in the order solve_challenge
// runs them. Declared here so that tests can drive and inspect each phase.
#pragma once

#include <cstdint>

#include "zel-algorithms/src/satisfiability/vantrel/state.h"
#include "zel/module.h"

namespace zel_algorithms::satisfiability::vantrel {

// setup.cpp

// The failure for a literal whose variable is not below n (0 included).
[[noreturn]] void raise_literal_out_of_range(std::int32_t literal, std::uint64_t num_variables);

// Refuses a variable count beyond the largest array size (2^63 - 1).
void check_variable_count(std::uint64_t num_variables);

// Seeds solver_stream from seed bytes 0-7, creates forced_true and
// forced_false, and copies the challenge's clauses into current_clauses;
// fails on a null clause or literal array that should hold elements.
SolverState create_solver_state(const zel_challenge& challenge);

// Simplifies current_clauses to a fixpoint into work_clauses and sets
// num_clauses. Returns false when it finds a conflict (an empty clause).
bool simplify(SolverState& state);

// Builds pos_occurrences and neg_occurrences from work_clauses.
void build_occurrence_lists(SolverState& state);

// assignment.cpp

// The first value of a variable with p positive and q negative occurrences.
bool initial_value(std::uint64_t p, std::uint64_t q, XoshiroStream& stream);

// Creates assignment and gives every variable its first value.
void assign_initial_values(SolverState& state);

// bookkeeping.cpp

// Counts the true literals of every clause and lists the unsatisfied ones.
// Raises CountsTooNarrow for a clause longer than max_clause_length.
ClauseBookkeeping create_bookkeeping(const SolverState& state);

// The same with 32-bit counts.
WideClauseBookkeeping create_wide_bookkeeping(const SolverState& state);

// Negates assignment[v] and keeps the bookkeeping exact.
void flip_variable(SolverState& state, ClauseBookkeeping& bookkeeping, std::uint64_t v);

// search.cpp

// Performs search steps until every clause is satisfied (at least one step;
// unsat_length must be positive).
void search(SolverState& state, ClauseBookkeeping& bookkeeping);

// The same with 32-bit counts, for clauses of any length.
void search(SolverState& state, WideClauseBookkeeping& bookkeeping);

// One search step.
void search_step(SolverState& state, ClauseBookkeeping& bookkeeping);

// The same search as search(), also counting its steps, and ending after
// max_steps steps if every clause is not satisfied by then; for measurements
// and tests (library zel_algorithms_vantrel_counting, outside the module).
std::uint64_t search_counting_steps(SolverState& state, ClauseBookkeeping& bookkeeping,
                                    std::uint64_t max_steps = ~std::uint64_t{0});

// mod.cpp

// The set-up, the initial assignment and, when a clause is left, the
// bookkeeping: the state as the search finds it. Returns false when the
// simplification finds a conflict.
bool prepare_search(const zel_challenge& challenge, SolverState& state,
                    ClauseBookkeeping& bookkeeping);

// report.cpp

// Hands one assignment to the host and discards its answer.
void report_solution(const zel_save_solution& save_solution, const std::uint8_t* variables,
                     std::uint64_t num_variables);

// The first report: n false values.
void report_all_false(const zel_save_solution& save_solution, std::uint64_t num_variables);

// Writes the forced values into assignment, reports it and releases the
// whole working state.
void final_report(SolverState& state, ClauseBookkeeping& bookkeeping,
                  const zel_save_solution& save_solution);
void final_report(SolverState& state, WideClauseBookkeeping& bookkeeping,
                  const zel_save_solution& save_solution);

} // namespace zel_algorithms::satisfiability::vantrel
