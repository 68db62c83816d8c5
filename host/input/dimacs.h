// DIMACS CNF, the exchange form of SAT solvers.
//
// The writer gives
//   c seed HEX                (64 hexadecimal digits)
//   c track num_variables=N,clauses_to_variables_permille=R   (when known)
//   p cnf N M
//   one clause a line, its literals then 0
//
// The reader takes DIMACS as a stream of whitespace-separated tokens and
// names the line of every fault: a token starting with 'c' is a comment up to
// the end of its line; exactly one header "p cnf N M", on one line, precedes
// the clauses; a clause may span lines and a line may hold several clauses,
// each ended by 0; literals are decimal, fit in 32 bits and refer to
// variables 1 to N; there are exactly M clauses. A token starting with '%'
// ends the clauses and everything after it is ignored, as in the SATLIB
// benchmark files. A UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "challenges/satisfiability/challenge.h"
#include "host/input/input_file.h"

namespace zel_host {

using zel_challenges::satisfiability::Challenge;
using zel_challenges::satisfiability::Seed;
using zel_challenges::satisfiability::Track;

void write_dimacs(std::ostream& out, const Challenge& challenge,
                  const std::optional<Track>& track = std::nullopt);

// DIMACS carries no seed: the challenge gets the one given.
Challenge read_dimacs(std::string_view text, const Seed& seed = Seed{});

// The same from an input read as a stream, piece by piece; faults are named
// after the input.
Challenge read_dimacs(const InputFile& input, const Seed& seed = Seed{});

// From a file ("-": standard input), plain or compressed (see
// host/input/input_file.h).
Challenge read_dimacs_file(const std::string& path, const Seed& seed = Seed{});

// The names DIMACS files have: NAME.cnf, plain or with the suffix of a
// compressed format (NAME.cnf.gz...); and the same for messages, "*.cnf,
// *.cnf.gz, .xz, .bz2, .zst".
bool dimacs_file_name(std::string_view name);
std::string dimacs_file_names();

} // namespace zel_host
