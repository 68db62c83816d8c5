// The JSON forms of Challenge and SolutionData, and seeds as hexadecimal text.
#include "challenges/satisfiability/text_forms.h"

#include "challenges/satisfiability/json_fields.h"
#include "common/failure.h"

namespace zel_challenges::satisfiability {

using zel_common::raise_failure;
namespace {

// Turns Challenge and SolutionData into ordered JSON and back. The text functions are thin layers
// over the JSON value ones: writing dumps the built value, reading parses the text and hands the
// result on. Reading checks the set of fields first, then converts them one by one, passing along
// a path such as "Challenge.clauses[2][0]" that says where a bad value sits.
constexpr std::string_view seed_expectation = "a seed of 64 hexadecimal digits";

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Seed read_seed(const Json& value, std::string_view where) {
  return seed_from_hex(read_string(value, seed_expectation, where));
}

// Appends to the list shared by all clauses, so end_clause must follow the last literal to mark
// where this clause stops. A failure midway leaves a partial clause, but the list is local to
// read_clauses and is dropped as the stack unwinds.
void read_clause(const Json& value, const std::string& where, ClauseList& clauses) {
  if (!value.is_array()) raise_type_mismatch(value, "a clause, an array of literals", where);
  for (std::size_t j = 0; j < value.size(); ++j)
    clauses.add_literal(read_i32(value[j], where + "[" + std::to_string(j) + "]"));
  clauses.end_clause();
}

ClauseList read_clauses(const Json& value) {
  if (!value.is_array()) raise_type_mismatch(value, "an array of clauses", "Challenge.clauses");
  ClauseList clauses;
  for (std::size_t i = 0; i < value.size(); ++i)
    read_clause(value[i], "Challenge.clauses[" + std::to_string(i) + "]", clauses);
  return clauses;
}

Json clauses_value(const ClauseList& clauses) {
  Json value = Json::array();
  for (const ClauseList::Clause clause : clauses)
    value.push_back(Json(std::vector<std::int32_t>(clause.begin(), clause.end())));
  return value;
}

} // namespace

std::string to_hex(const Seed& seed) {
  constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : seed) {
    // The high half goes first, so byte 167 (0xa7) is written "a7", the order seed_from_hex reads
    // back.
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

Seed seed_from_hex(std::string_view hex) {
  // The exact length keeps i / 2 below within 0 to 31 and rules out a half-filled last byte.
  if (hex.size() != 64)
    raise_failure("invalid seed: expected 64 hexadecimal digits (32 bytes), found " +
                  std::to_string(hex.size()) + " characters");
  Seed seed{};
  for (std::size_t i = 0; i < hex.size(); ++i) {
    const int value = hex_digit_value(hex[i]);
    if (value < 0)
      raise_failure("invalid seed: character " + std::to_string(i + 1) +
                    " is not a hexadecimal digit");
    // Each byte takes two passes: for "a7" the first stores 10 in the zeroed byte, the second
    // makes it 10 * 16 + 7 = 167.
    seed[i / 2] = static_cast<std::uint8_t>(seed[i / 2] << 4 | value);
  }
  return seed;
}

Json to_json_value(const Challenge& challenge) {
  return {{"seed", to_hex(challenge.seed)},
          {"num_variables", challenge.num_variables},
          {"clauses", clauses_value(challenge.clauses)}};
}

Json to_json_value(const SolutionData& data) {
  return {{"seed", to_hex(data.seed)},
          {"track", to_text(data.track)},
          {"solution", to_text(data.solution)}};
}

Challenge challenge_from_json_value(const Json& value) {
  // Comes before the at() calls, which would throw the JSON library's own exception for a missing
  // key instead of a Failure. The braces below then evaluate left to right, so the first bad field
  // is the one reported.
  check_fields(value, "Challenge", {"seed", "num_variables", "clauses"});
  return {read_seed(value.at("seed"), "Challenge.seed"),
          read_u64(value.at("num_variables"), "Challenge.num_variables"),
          read_clauses(value.at("clauses"))};
}

SolutionData solution_data_from_json_value(const Json& value) {
  check_fields(value, "SolutionData", {"seed", "track", "solution"});
  return {read_seed(value.at("seed"), "SolutionData.seed"),
          track_from_json_value(value.at("track")), solution_from_json_value(value.at("solution"))};
}

std::string to_text(const Challenge& challenge) {
  return to_json_value(challenge).dump();
}
std::string to_text(const SolutionData& data) {
  return to_json_value(data).dump();
}

Challenge challenge_from_text(std::string_view text) {
  return challenge_from_json_value(parse_json(text));
}

SolutionData solution_data_from_text(std::string_view text) {
  return solution_data_from_json_value(parse_json(text));
}

} // namespace zel_challenges::satisfiability
