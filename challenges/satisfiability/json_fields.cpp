/*
 * Checks JSON values and turns each mismatch into a failure whose message names the place and the
 * culprit. parse_json builds the value, check_fields settles which keys an object has, and the
 * read functions then take typed values out of the fields. The messages share the helpers that
 * describe and shorten a value, so even a huge input gives a short excerpt.
 */
#include "challenges/satisfiability/json_fields.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "common/failure.h"

namespace zel_challenges::satisfiability {

using zel_common::raise_failure;
namespace {

// Long values are cut short: a message is one line that names the culprit.
constexpr std::size_t longest_excerpt = 100;

// Strings are cut before they are quoted, by quote_text; other values are cut after dumping, so a
// 150-character dump becomes 97 characters and "...".
std::string excerpt(const Json& value) {
  if (value.is_string()) return quote_text(value.get_ref<const std::string&>());
  std::string text = value.dump();
  if (text.size() > longest_excerpt) text = text.substr(0, longest_excerpt - 3) + "...";
  return text;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean " + excerpt(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer " + excerpt(value);
    case Json::value_t::number_float:
      return "a floating-point number " + excerpt(value);
    case Json::value_t::string:
      return "a string " + excerpt(value);
    case Json::value_t::array:
      // Arrays and objects are named without their contents, which spares dumping a possibly large
      // value.
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value of no JSON kind";
  }
}

// ASCII letter or underscore, then letters, digits and underscores.
bool is_identifier(std::string_view key) {
  // Explicit ASCII ranges keep the answer independent of the locale.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (key.empty() || !letter(key[0])) return false;
  for (char c : key)
    if (!letter(c) && !digit(c)) return false;
  return true;
}

std::string name_list(std::initializer_list<std::string_view> names) {
  std::string list;
  for (std::string_view name : names)
    list += (list.empty() ? "" : ", ") + quote_text(name);
  return list;
}

[[noreturn]] void raise_out_of_range(const Json& value, std::string_view where,
                                     std::string_view expected) {
  raise_failure(std::string(where) + ": " + excerpt(value) + " is out of range of " +
                std::string(expected));
}

// An integer of type Int. The JSON reader keeps integers beyond 64 bits as
// floating point: such a number is out of range like any other whole number
// beyond Int, while a fraction, or a float that would fit, is no integer.
template <class Int>
Int read_integer(const Json& value, std::string_view where, std::string_view expected) {
  using limits = std::numeric_limits<Int>;
  if (!value.is_number()) raise_type_mismatch(value, expected, where);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    const bool whole = std::floor(number) == number;
    // The upper test is >= max + 1 because the 64-bit maximum rounds up to 2^64 as a double, where
    // adding 1 changes nothing: 2^64 itself is then still refused. For 32 bits the sum is exactly
    // 2147483648. So 1e30 is out of range, while 1.5 and 3.0 fall through to "is not".
    if (whole && (number < static_cast<double>(limits::min()) ||
                  number >= static_cast<double>(limits::max()) + 1.0))
      raise_out_of_range(value, where, expected);
    raise_failure(std::string(where) + ": " + excerpt(value) + " is not " + std::string(expected));
  }
  // Taken before the signed case, because a value above 2^63 - 1 would turn negative if read as
  // int64.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (std::cmp_greater(number, limits::max())) raise_out_of_range(value, where, expected);
    return static_cast<Int>(number);
  }
  const auto number = value.get<std::int64_t>();
  // The cmp functions compare by mathematical value. A plain -1 < 0u would convert -1 to a huge
  // unsigned number and let it through for an unsigned Int.
  if (std::cmp_less(number, limits::min()) || std::cmp_greater(number, limits::max()))
    raise_out_of_range(value, where, expected);
  return static_cast<Int>(number);
}

} // namespace

std::string quote_text(std::string_view text) {
  // Cuts by bytes: 150 bytes become the first 97 and "...". Quotes and escapes come afterwards, so
  // the result can be longer than 100.
  std::string shown(text.substr(0, longest_excerpt));
  if (text.size() > longest_excerpt) shown.replace(longest_excerpt - 3, 3, "...");
  // The cut can split a multi-byte UTF-8 character, and the input may be invalid already; the
  // replace handler substitutes such bytes where the default one would throw.
  return Json(shown).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse_json(std::string_view text) {
  // One set of keys per object being read, innermost last.
  std::vector<std::set<std::string>> open_objects;
  // Repeats have to be caught during parsing, since the finished object holds one value per key.
  // In {"a": {"a": 1}, "a": 2} the inner "a" goes into its own set, which is dropped when that
  // object ends; the last "a" meets the first and fails.
  auto check_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Json::parse_event_t::object_end) open_objects.pop_back();
    if (event == Json::parse_event_t::key &&
        !open_objects.back().insert(parsed.get<std::string>()).second)
      raise_failure("duplicate key " + excerpt(parsed));
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check_keys);
  } catch (const Json::exception& error) {
    // A syntax error or a number beyond any double; what() reads
    // "[json.exception.parse_error.101] parse error at ...".
    const std::string message = error.what();
    raise_failure("invalid JSON: " + message.substr(message.find(']') + 2));
  }
}

void raise_type_mismatch(const Json& found, std::string_view expected, std::string_view where) {
  const std::string place = where.empty() ? "" : std::string(where) + ": ";
  raise_failure(place + "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

void check_fields(const Json& value, std::string_view record,
                  std::initializer_list<std::string_view> names) {
  // The kind is checked first, then unknown keys, then missing ones. Keys in an object are unique,
  // so passing both loops means the keys are exactly the given names, and a later lookup of any of
  // them finds a value.
  if (!value.is_object()) raise_type_mismatch(value, "struct " + std::string(record));
  for (const auto& [key, field] : value.items()) {
    // Wrapping the key as a JSON value lets it be described like any other: the key a-b gives
    // "invalid type: a string "a-b", expected field identifier".
    if (!is_identifier(key)) raise_type_mismatch(Json(key), "field identifier");
    bool known = false;
    for (std::string_view name : names)
      known = known || key == name;
    if (!known)
      raise_failure(std::string(record) + ": unknown field " + quote_text(key) +
                    ", expected one of " + name_list(names));
  }
  for (std::string_view name : names)
    if (!value.contains(name))
      raise_failure(std::string(record) + ": missing field " + quote_text(name));
}

std::uint64_t read_u64(const Json& value, std::string_view where) {
  return read_integer<std::uint64_t>(value, where, "an unsigned 64-bit integer");
}

std::int32_t read_i32(const Json& value, std::string_view where) {
  return read_integer<std::int32_t>(value, where, "a signed 32-bit integer");
}

const std::string& read_string(const Json& value, std::string_view expected,
                               std::string_view where) {
  if (!value.is_string()) raise_type_mismatch(value, expected, where);
  // The reference points into value, so it is good only while that value lives and is not changed.
  return value.get_ref<const std::string&>();
}

} // namespace zel_challenges::satisfiability
