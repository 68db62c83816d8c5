// Text forms of the satisfiability records, for hosts and tools. The module
// never reads or writes them: records cross the module boundary as records.
//
//   Challenge     JSON object {"seed": HEX, "num_variables": N, "clauses": [[L, L, L], ...]}
//   SolutionData  JSON object {"seed": HEX, "track": TRACK, "solution": SOLUTION}
//   Track         "num_variables=N,clauses_to_variables_permille=R" (keys in any order)
//   Solution      Base64 (RFC 4648 alphabet, '=' padded) of one zlib stream of:
//                   bytes 0-3   magic "ZSOL"
//                   byte  4     layout version, 1
//                   bytes 5-12  n, the number of variables, unsigned 64-bit little-endian
//                   then        ceil(n / 8) bytes: variable i is bit (i mod 8) of byte
//                               i / 8, least significant bit first; unused bits are 0
//
// HEX is a seed as 64 hexadecimal digits, byte 0 first. Readers raise a
// Failure for anything malformed: text that does not parse, a value of the
// wrong kind (the message names what was expected, as "struct Challenge"),
// missing, unknown or repeated keys, numbers out of range, a seed that is not
// 32 bytes. Writers raise a Failure only for a record that has no text form
// (a truth value other than 0 or 1).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "challenges/satisfiability/challenge.h"

namespace zel_challenges::satisfiability {

// JSON values keep their keys in the order written.
using Json = nlohmann::ordered_json;

// Text as a quoted JSON string, one line, cut short when long: for messages
// that name the culprit.
std::string quote_text(std::string_view text);

std::string to_hex(const Seed& seed);
Seed seed_from_hex(std::string_view hex);

std::string to_text(const Challenge& challenge);
std::string to_text(const SolutionData& data);
std::string to_text(const Track& track);
std::string to_text(const Solution& solution);

Challenge challenge_from_text(std::string_view text);
SolutionData solution_data_from_text(std::string_view text);
Track track_from_text(std::string_view text);
Solution solution_from_text(std::string_view text);

// The same forms as JSON values, for documents that hold records; a Track or
// a Solution is a JSON string holding its text.
Json to_json_value(const Challenge& challenge);
Json to_json_value(const SolutionData& data);
Challenge challenge_from_json_value(const Json& value);
SolutionData solution_data_from_json_value(const Json& value);
Track track_from_json_value(const Json& value);
Solution solution_from_json_value(const Json& value);

} // namespace zel_challenges::satisfiability
