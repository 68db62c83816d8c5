// DIMACS CNF, the exchange form of SAT solvers.
//
// The writer gives
//   c seed HEX                (64 hexadecimal digits)
//   c track num_variables=N,clauses_to_variables_permille=R   (when known)
//   p cnf N M
//   one clause a line, its literals then 0
//
// The reader is strict and names the line of every fault: comment lines
// ("c ...") and blank lines may come anywhere; exactly one header
// "p cnf N M" precedes the clauses; each clause ends with 0 on the line where
// it starts (a line may hold several clauses); literals are decimal, fit in
// 32 bits and refer to variables 1 to N; there are exactly M clauses. A line
// starting with '%' ends the clauses and everything after it is ignored, as
// in the SATLIB benchmark files.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "challenges/satisfiability/challenge.h"

namespace zel_host {

using zel_challenges::satisfiability::Challenge;
using zel_challenges::satisfiability::Seed;
using zel_challenges::satisfiability::Track;

void write_dimacs(std::ostream& out, const Challenge& challenge,
                  const std::optional<Track>& track = std::nullopt);

// DIMACS carries no seed: the challenge gets the one given.
Challenge read_dimacs(std::string_view text, const Seed& seed = Seed{});

} // namespace zel_host
