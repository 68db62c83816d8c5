// Reads the hyperparameter text with nlohmann/json's SAX reader. The handler
// builds the map as the events arrive and enforces what the reader does not:
// the nesting budget, an object as the only accepted value, and nothing after
// it. When the reader stops at a fault, the handler places and names the fault
// itself from what it has seen so far, since the reader's own messages and
// positions say less.
#include "zel-binary/src/hyperparameters.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "common/growth.h"

namespace zel_binary {
namespace {

using nlohmann::json;
using zel_algorithms::HyperparameterMap;

// The outer object takes one level; opening a container with one level left
// is refused, so containers nest at most 127 deep.
constexpr std::size_t nesting_budget = 128;

// How far the reader has read the text. The reader takes each byte by
// comparing its iterator with the end, then dereferencing and advancing it;
// a comparison that finds the end means it has looked past the last byte.
struct ReadMark {
  std::size_t bytes_taken = 0;
  bool past_end = false;
};

struct MarkingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at;
  const char* start;
  ReadMark* mark;

  reference operator*() const {
    mark->bytes_taken = static_cast<std::size_t>(at - start) + 1;
    return *at;
  }
  MarkingIterator& operator++() {
    ++at;
    return *this;
  }
  MarkingIterator operator++(int) {
    MarkingIterator old = *this;
    ++at;
    return old;
  }
  bool operator==(const MarkingIterator& other) const {
    if (at != other.at) return false;
    mark->past_end = true;
    return true;
  }
};

// A fault at a byte index; the index counts the bytes read when the fault was
// found, the offending byte included (so 0 only for a fault at the very start
// of an empty text).
struct Fault {
  std::string message;
  std::size_t index;
};

// What the reader expects after the last complete token.
enum class Expect {
  outer_value,
  first_key,
  colon,
  comma_or_object_end,
  first_element,
  comma_or_array_end,
  nothing,
};

// The reader's stop at a fault inside a token: where it stopped (one past the
// text when it ran out) and its own description.
struct ReaderStop {
  std::size_t position;
  const json::exception& exception;
};

bool is_whitespace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool is_digit(char byte) {
  return byte >= '0' && byte <= '9';
}

std::size_t skip_whitespace(std::string_view text, std::size_t at) {
  while (at < text.size() && is_whitespace(text[at]))
    ++at;
  return at;
}

// A fault found on looking at the byte at `at`, or at the end of the text.
Fault fault_at_byte(std::string_view text, std::size_t at, const char* message) {
  return {message, std::min(at + 1, text.size())};
}

// A fault inside a token, where the reader stopped.
Fault fault_at_stop(std::string_view text, const ReaderStop& stop, const char* message) {
  return {message, std::min(stop.position, text.size())};
}

bool ran_out(std::string_view text, const ReaderStop& stop) {
  return stop.position > text.size();
}

// The reader's own fault text, without the token it quotes (that is input).
std::string_view reader_says(const ReaderStop& stop) {
  std::string_view what = stop.exception.what();
  return what.substr(0, what.find("; last read:"));
}

Fault string_fault(std::string_view text, const ReaderStop& stop) {
  if (ran_out(text, stop)) return fault_at_stop(text, stop, "EOF while parsing a string");
  struct Kind {
    std::string_view reader_text;
    const char* message;
  };
  static constexpr Kind kinds[] = {
      {"control character", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"ill-formed UTF-8", "invalid UTF-8 in a string"},
      {"must be followed by U+DC00", "lone leading surrogate in hex escape"},
      {"must follow U+D800", "lone trailing surrogate in hex escape"},
      {"hex digits", "invalid escape"},
      {"after backslash", "invalid escape"},
  };
  std::string_view says = reader_says(stop);
  for (const Kind& kind : kinds)
    if (says.find(kind.reader_text) != std::string_view::npos)
      return fault_at_stop(text, stop, kind.message);
  return fault_at_stop(text, stop, "invalid string");
}

Fault literal_fault(std::string_view text, const ReaderStop& stop) {
  if (ran_out(text, stop)) return fault_at_stop(text, stop, "EOF while parsing a value");
  return fault_at_stop(text, stop, "expected ident");
}

// The reader refuses a well-formed number only when it is beyond a double.
Fault number_fault(std::string_view text, const ReaderStop& stop) {
  if (stop.exception.id == 406) return fault_at_stop(text, stop, "number out of range");
  if (ran_out(text, stop)) return fault_at_stop(text, stop, "EOF while parsing a value");
  return fault_at_stop(text, stop, "invalid number");
}

// A fault where a value should start, at `at` (whitespace skipped).
Fault value_fault(std::string_view text, std::size_t at, const ReaderStop& stop) {
  if (at == text.size()) return fault_at_byte(text, at, "EOF while parsing a value");
  char first = text[at];
  if (first == '"') return string_fault(text, stop);
  if (first == 'n' || first == 't' || first == 'f') return literal_fault(text, stop);
  if (first == '-' || is_digit(first)) return number_fault(text, stop);
  return fault_at_byte(text, at, "expected value");
}

// A fault where a key should start, at `at` (whitespace skipped, not the end).
Fault key_fault(std::string_view text, std::size_t at, const ReaderStop& stop) {
  if (text[at] == '"') return string_fault(text, stop);
  return fault_at_byte(text, at, "key must be a string");
}

// After a zero integer part the reader ends the number and takes a following
// digit as a new token; such a digit belongs to the number, which is invalid.
std::optional<Fault> leading_zero_fault(std::string_view text, std::size_t number_end) {
  if (number_end < text.size() && is_digit(text[number_end]))
    return fault_at_byte(text, number_end, "invalid number");
  return std::nullopt;
}

// A container that is being read, inside the outer object.
struct OpenContainer {
  json value;
  std::string key; // of the member whose value comes next (objects)
};

// A full array grows by the rule of common/growth.h.
void append(json::array_t& array, json&& element) {
  if (array.size() == array.capacity()) array.reserve(zel_common::grown_room(array.size()));
  array.push_back(std::move(element));
}

// The member replaces an earlier one of the same key, which is released here.
void insert_member(json::object_t& object, std::string& key, json&& value) {
  auto [member, inserted] = object.try_emplace(std::move(key), std::move(value));
  if (!inserted) member->second = std::move(value);
}

// The SAX handler: builds the map and follows the reader's position.
struct MapBuilder {
  std::string_view text;
  ReadMark mark;
  std::size_t token_end = 0; // where the last complete token ends
  bool after_number = false; // the last token was a number
  Expect expect = Expect::outer_value;
  HyperparameterMap map;
  std::string member_key;          // of the outer member being read
  std::vector<OpenContainer> open; // nested containers, innermost last
  std::optional<Fault> fault;

  // Every token but a number ends at the last byte taken; a number ends
  // before the byte that showed its end, which the reader has taken too,
  // unless it ran out of text.
  void took_token() {
    token_end = mark.bytes_taken;
    after_number = false;
  }
  void took_number() {
    token_end = mark.past_end ? text.size() : mark.bytes_taken - 1;
    after_number = true;
  }

  bool refuse(Fault found) {
    fault = std::move(found);
    return false;
  }

  Expect after_value() const {
    if (open.empty() || open.back().value.is_object()) return Expect::comma_or_object_end;
    return Expect::comma_or_array_end;
  }

  void place(json&& value) {
    if (open.empty())
      insert_member(map, member_key, std::move(value));
    else if (open.back().value.is_array())
      append(*open.back().value.get_ptr<json::array_t*>(), std::move(value));
    else
      insert_member(*open.back().value.get_ptr<json::object_t*>(), open.back().key,
                    std::move(value));
    expect = after_value();
  }

  // The outer value must be an object; another value is a fault at its end.
  bool refuse_outer(const char* kind, std::size_t at) {
    return refuse({std::string("invalid type: ") + kind + ", expected a map", at});
  }

  bool scalar(json&& value, const char* kind) {
    if (expect == Expect::outer_value) return refuse_outer(kind, token_end);
    place(std::move(value));
    return true;
  }

  bool number(json&& value, const char* kind) {
    took_number();
    if (expect == Expect::outer_value) {
      if (auto invalid = leading_zero_fault(text, token_end)) return refuse(*invalid);
    }
    return scalar(std::move(value), kind);
  }

  bool open_container(json&& empty, Expect inside) {
    std::size_t levels_left = nesting_budget - 1 - open.size();
    if (levels_left == 1) return refuse({"recursion limit exceeded", token_end});
    if (open.size() == open.capacity()) open.reserve(zel_common::grown_room(open.size()));
    open.push_back({std::move(empty), {}});
    expect = inside;
    return true;
  }

  bool close_container() {
    took_token();
    if (open.empty()) {
      expect = Expect::nothing;
      return true;
    }
    json value = std::move(open.back().value);
    open.pop_back();
    place(std::move(value));
    return true;
  }

  bool null() {
    took_token();
    return scalar(nullptr, "null");
  }
  bool boolean(bool value) {
    took_token();
    return scalar(value, "boolean");
  }
  // The reader reports "-0" here too; zero is no negative integer.
  bool number_integer(std::int64_t value) {
    if (value >= 0) return number(static_cast<std::uint64_t>(value), "integer");
    return number(value, "integer");
  }
  bool number_unsigned(std::uint64_t value) { return number(value, "integer"); }
  bool number_float(double value, const std::string&) {
    return number(value, "floating-point number");
  }
  bool string(std::string& value) {
    took_token();
    return scalar(std::string(value), "string");
  }
  // A JSON text has no binary values; the reader never reports one.
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    took_token();
    if (expect == Expect::outer_value) {
      expect = Expect::first_key;
      return true;
    }
    return open_container(json::object(), Expect::first_key);
  }
  bool end_object() { return close_container(); }
  bool key(std::string& name) {
    took_token();
    (open.empty() ? member_key : open.back().key) = std::string(name);
    expect = Expect::colon;
    return true;
  }
  bool start_array(std::size_t) {
    took_token();
    // The array's bracket itself is the fault, before it is consumed.
    if (expect == Expect::outer_value) return refuse_outer("sequence", token_end - 1);
    return open_container(json::array(), Expect::first_element);
  }
  bool end_array() { return close_container(); }

  bool parse_error(std::size_t position, const std::string&, const json::exception& exception) {
    return refuse(locate({position, exception}));
  }

  // Finds the fault from the end of the last complete token, the way the
  // grammar reads on from there, and names it.
  Fault locate(const ReaderStop& stop) const {
    std::size_t at = skip_whitespace(text, token_end);
    bool at_end = at == text.size();
    switch (expect) {
      case Expect::outer_value:
        return value_fault(text, at, stop);
      case Expect::first_key:
        if (at_end) return fault_at_byte(text, at, "EOF while parsing an object");
        return key_fault(text, at, stop);
      case Expect::colon:
        if (at_end) return fault_at_byte(text, at, "EOF while parsing an object");
        if (text[at] != ':') return fault_at_byte(text, at, "expected `:`");
        return value_fault(text, skip_whitespace(text, at + 1), stop);
      case Expect::first_element:
        if (at_end) return fault_at_byte(text, at, "EOF while parsing a list");
        return value_fault(text, at, stop);
      case Expect::comma_or_object_end:
      case Expect::comma_or_array_end:
        return after_value_fault(stop);
      case Expect::nothing:
        break;
    }
    return fault_at_byte(text, at, "trailing characters");
  }

  Fault after_value_fault(const ReaderStop& stop) const {
    if (after_number) {
      if (auto invalid = leading_zero_fault(text, token_end)) return *invalid;
    }
    bool in_object = expect == Expect::comma_or_object_end;
    std::size_t at = skip_whitespace(text, token_end);
    if (at == text.size())
      return fault_at_byte(text, at,
                           in_object ? "EOF while parsing an object" : "EOF while parsing a list");
    if (text[at] != ',')
      return fault_at_byte(text, at, in_object ? "expected `,` or `}`" : "expected `,` or `]`");
    std::size_t next = skip_whitespace(text, at + 1);
    if (next == text.size()) return fault_at_byte(text, next, "EOF while parsing a value");
    if (text[next] == (in_object ? '}' : ']')) return fault_at_byte(text, next, "trailing comma");
    return in_object ? key_fault(text, next, stop) : value_fault(text, next, stop);
  }
};

// The reader takes the end of the text, or a NUL byte, after the object as
// the end of its input; any byte but whitespace there is a fault.
std::optional<Fault> trailing_fault(std::string_view text, std::size_t object_end) {
  std::size_t at = skip_whitespace(text, object_end);
  if (at == text.size()) return std::nullopt;
  return fault_at_byte(text, at, "trailing characters");
}

// Lines count from 1; the column counts the bytes of the line up to the index.
HyperparameterFault place_fault(std::string_view text, Fault fault) {
  std::string_view before = text.substr(0, fault.index);
  std::size_t last_newline = before.rfind('\n');
  std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  auto lines_before = std::count(before.begin(), before.begin() + line_start, '\n');
  return {std::move(fault.message), static_cast<std::size_t>(lines_before) + 1,
          fault.index - line_start};
}

bool starts_with_byte_order_mark(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF");
}

} // namespace

ParsedHyperparameters parse_hyperparameters(std::string_view text) {
  // The reader skips a byte-order mark; here it is a byte that starts no value.
  if (starts_with_byte_order_mark(text))
    return place_fault(text, fault_at_byte(text, 0, "expected value"));

  MapBuilder builder{.text = text};
  const char* start = text.data();
  MarkingIterator first{start, start, &builder.mark};
  MarkingIterator last{start + text.size(), start, &builder.mark};
  json::sax_parse(first, last, &builder, json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  if (!builder.fault) builder.fault = trailing_fault(text, builder.token_end);
  if (builder.fault) return place_fault(text, std::move(*builder.fault));
  return std::move(builder.map);
}

std::string describe_fault(const HyperparameterFault& fault) {
  return fault.message + " at line " + std::to_string(fault.line) + " column " +
         std::to_string(fault.column);
}

} // namespace zel_binary
