// The Track as "num_variables=N,clauses_to_variables_permille=R".
#include <charconv>
#include <limits>
#include <optional>

#include "challenges/satisfiability/json_fields.h"
#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"

namespace zel_challenges::satisfiability {

using zel_common::raise_failure;
namespace {

// Writes a Track as two key=value pairs and reads it back. Reading splits the text at commas and
// gives each piece to read_pair, which fills one of two optionals; these start empty, so they also
// reveal repeated and missing keys. Failures quote the whole track text before the specific
// problem.
constexpr std::string_view track_expectation = "a string of the form 'key=value,key=value'";
constexpr std::string_view variables_key = "num_variables";
constexpr std::string_view permille_key = "clauses_to_variables_permille";

[[noreturn]] void raise_track_failure(std::string_view text, const std::string& problem) {
  raise_failure("invalid track " + quote_text(text) + ": " + problem);
}

// A decimal number of at most `largest`: digits only, no sign, no spaces.
std::uint64_t parse_number(std::string_view text, std::string_view pair, std::string_view value,
                           std::uint64_t largest, std::string_view range_name) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  const bool digits_only = !value.empty() && end == value.data() + value.size();
  // Tested before the digit check, since an overflowing number also carries an error and would
  // otherwise be reported as not decimal. The second half catches numbers that fit 64 bits but not
  // the key's range, such as 4294967296 for the permille.
  if (error == std::errc::result_out_of_range || (digits_only && number > largest))
    raise_track_failure(text, quote_text(pair) + " is out of range of " + std::string(range_name));
  // Parsing stops at the first non-digit, so "5 " ends early and fails here, as do "", "+5" and
  // "-5". Leading zeros pass: "007" is 7.
  if (error != std::errc{} || !digits_only)
    raise_track_failure(text, quote_text(pair) + " is not a decimal number");
  return number;
}

// Stores one key=value pair; a key met twice or not a Track key is a failure.
void read_pair(std::string_view text, std::string_view pair,
               std::optional<std::uint64_t>& variables, std::optional<std::uint64_t>& permille) {
  // Only the first '=' splits the pair, so in "num_variables=1=2" the value is "1=2", which
  // parse_number rejects.
  const std::size_t equals = pair.find('=');
  if (equals == std::string_view::npos)
    raise_track_failure(text, "expected " + std::string(track_expectation));
  const std::string_view key = pair.substr(0, equals);
  const std::string_view value = pair.substr(equals + 1);
  std::optional<std::uint64_t>* slot = nullptr;
  if (key == variables_key) slot = &variables;
  if (key == permille_key) slot = &permille;
  if (slot == nullptr)
    raise_track_failure(text, "unknown key " + quote_text(key) + ", expected " +
                                  quote_text(variables_key) + " or " + quote_text(permille_key));
  // Checked before the value is parsed, so a repeated key fails even when both values agree.
  if (slot->has_value()) raise_track_failure(text, "duplicate key " + quote_text(key));
  if (slot == &variables)
    *slot = parse_number(text, pair, value, std::numeric_limits<std::uint64_t>::max(),
                         "an unsigned 64-bit integer");
  else
    *slot = parse_number(text, pair, value, std::numeric_limits<std::uint32_t>::max(),
                         "an unsigned 32-bit integer");
}

std::uint64_t required(std::string_view text, const std::optional<std::uint64_t>& value,
                       std::string_view key) {
  if (!value) raise_track_failure(text, "missing key " + quote_text(key));
  return *value;
}

} // namespace

std::string to_text(const Track& track) {
  return std::string(variables_key) + "=" + std::to_string(track.num_variables) + "," +
         std::string(permille_key) + "=" + std::to_string(track.clauses_to_variables_permille);
}

Track track_from_text(std::string_view text) {
  std::optional<std::uint64_t> variables, permille;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // For "num_variables=20,..." the comma is at 16 and the next pair starts at 17. Without a
    // further comma the count is huge and substr clips it to the end. Empty text or a trailing
    // comma yields an empty pair, which read_pair refuses for lack of '='.
    read_pair(text, text.substr(start, comma - start), variables, permille);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {required(text, variables, variables_key),
          static_cast<std::uint32_t>(required(text, permille, permille_key))};
}

Track track_from_json_value(const Json& value) {
  return track_from_text(read_string(value, track_expectation, "track"));
}

} // namespace zel_challenges::satisfiability
