// A strict JSON validator after RFC 8259 and RFC 3629 (UTF-8), written apart
// from the JSON reader of the module so that the fuzz target of the
// hyperparameter parser can hold one against the other.
//
// Strict means: one value and nothing around it but space, tab, line feed
// and carriage return; UTF-8 without overlong forms, surrogates or code
// points beyond U+10FFFF; no raw control characters in strings; \u escapes
// with surrogates only in high-low pairs; numbers by the grammar and finite
// as a double.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zel_fuzz {

struct JsonVerdict {
  bool valid = false;  // the whole text is one JSON value (when not too_deep)
  bool object = false; // that value is an object
  // Arrays and objects nest more than max_depth deep; the text is not read
  // further, and valid is false.
  bool too_deep = false;
  // The member names of the outer object, escapes resolved, in text order.
  std::vector<std::string> outer_keys;
};

JsonVerdict validate_json(std::string_view text, std::size_t max_depth);

} // namespace zel_fuzz
