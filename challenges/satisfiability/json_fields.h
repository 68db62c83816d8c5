// Reading records out of JSON values: the shared checks behind the text
// forms of the challenge library.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "challenges/satisfiability/text_forms.h"

namespace zel_challenges::satisfiability {

// Parses JSON text; malformed text and a key repeated within one object are
// failures.
Json parse_json(std::string_view text);

// "invalid type: an array, expected struct Challenge", after "WHERE: " when
// where names the value ("Challenge.clauses[3]").
[[noreturn]] void raise_type_mismatch(const Json& found, std::string_view expected,
                                      std::string_view where = "");

// Checks that value is an object whose keys are exactly the given field
// names: a value of another kind fails with "struct RECORD", a key that is no
// identifier with "field identifier".
void check_fields(const Json& value, std::string_view record,
                  std::initializer_list<std::string_view> names);

// Numbers that must be integers of the given range.
std::uint64_t read_u64(const Json& value, std::string_view where);
std::int32_t read_i32(const Json& value, std::string_view where);

const std::string& read_string(const Json& value, std::string_view expected,
                               std::string_view where);

} // namespace zel_challenges::satisfiability
