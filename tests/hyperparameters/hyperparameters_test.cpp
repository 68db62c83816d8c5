/*
 * Checks the hyperparameter parser by turning each result into one string and comparing it with an
 * expected string. A text goes through parse_hyperparameters, and the variant that comes back is
 * either printed as a typed map or described as a fault, so a single table can hold accepted and
 * refused texts side by side. The printing helpers call each other to follow nested arrays and
 * objects, and small builders make the texts too deep to write out. Two further tests use the
 * parser more directly, one on views cut from a longer buffer and one on the separate fields of a
 * fault.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "zel-binary/src/hyperparameters.h"

using namespace std::string_literals;
using nlohmann::json;
using zel_algorithms::HyperparameterMap;
using zel_binary::describe_fault;
using zel_binary::HyperparameterFault;
using zel_binary::parse_hyperparameters;

namespace {

// Declared ahead because the two printers are mutually recursive: typed_members prints each value
// through typed, and typed hands nested objects back to typed_members.
std::string typed(const json& value);

// Members in map order, each value with its kind: 1u unsigned, -1i signed,
// 1.5d double, so that 1u and 1i and 1d never compare equal.
std::string typed_members(const HyperparameterMap& map) {
  // The opening brace is one character, so a size above 1 means that a member has already been
  // written and a comma is due.
  std::string out = "{";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out += ",";
    out += json(key).dump() + ":" + typed(value);
  }
  return out + "}";
}

// The kind is spelled out because nlohmann's own comparison converts between number types and
// would find 1, 1u and 1.0 equal. Comparing json values directly would therefore miss a number
// stored as the wrong kind.
std::string typed(const json& value) {
  switch (value.type()) {
    case json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>()) + "u";
    case json::value_t::number_integer:
      // The table expects this kind just for numbers below 0: -1 gives -1i, while 1 gives 1u and
      // -0 gives 0u.
      return std::to_string(value.get<std::int64_t>()) + "i";
    case json::value_t::number_float: {
      char digits[32];
      // Seventeen significant digits tell any two different finite doubles apart, which is why
      // 2E-1 is expected as 0.20000000000000001d. A whole number prints without a point, so 1.0
      // becomes 1d, and -0.0 keeps its sign as -0d. The longest finite output has 24 characters
      // (sign, 17 digits, point, and an exponent such as e+308), which fits the buffer with its
      // terminator.
      std::snprintf(digits, sizeof digits, "%.17g", value.get<double>());
      // The s suffix makes the right side a std::string; a char array plus a plain literal would
      // be a sum of two pointers and would not compile.
      return digits + "d"s;
    }
    case json::value_t::array: {
      std::string out = "[";
      // Elements keep the order of the array, unlike members, which come out in key order.
      for (const json& element : value)
        out += (out.size() > 1 ? "," : "") + typed(element);
      return out + "]";
    }
    case json::value_t::object:
      // Nested objects take the same path as the outer map, so their key order and number kinds
      // are checked too.
      return typed_members(value.get_ref<const json::object_t&>());
    default:
      // Null, booleans and strings have one kind each, so their plain JSON text is enough.
      return value.dump();
  }
}

// The accepted map in typed form, or the description of the fault.
std::string outcome(std::string_view text) {
  auto parsed = parse_hyperparameters(text);
  // get_if gives null when the variant holds the map, so the std::get below is reached with the
  // map present and cannot throw.
  if (auto* fault = std::get_if<HyperparameterFault>(&parsed)) return describe_fault(*fault);
  return typed_members(std::get<HyperparameterMap>(parsed));
}

// A count of 0 gives an empty string, which nested_objects relies on at depth 1, where the result
// is {"a":{}}.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

// The outer object holding `depth` nested arrays (depth + 1 containers).
std::string nested_arrays(int depth) {
  // The outer object's prefix takes 5 columns, so the n-th bracket stands in column 5 + n. With
  // depth 127 the last bracket is the 128th container, in column 132, where the table expects the
  // recursion fault.
  return "{\"a\":" + repeated("[", depth) + repeated("]", depth) + "}";
}

// Holds `depth` objects inside the outer one, the innermost empty, hence depth - 1 repeated
// prefixes. Each level adds 5 columns, so with depth 127 the 128th brace opens in column 5 * 127 +
// 1 = 636.
std::string nested_objects(int depth) {
  return "{\"a\":" + repeated("{\"a\":", depth - 1) + "{}" + repeated("}", depth - 1) + "}";
}

struct Case {
  // A std::string carries its length, so the entries written with the s suffix keep their NUL
  // bytes; a plain literal would end at the first one.
  std::string text;
  // Compared whole, so the wording of a fault and its position both matter.
  std::string outcome;
};

const Case cases[] = {
    // The outer value: whitespace, and nothing but an object.
    {"{}", "{}"},
    {" \t\r\n{} \t\r\n", "{}"},
    {"{}   ", "{}"},
    {"", "EOF while parsing a value at line 1 column 0"},
    {"   ", "EOF while parsing a value at line 1 column 3"},
    {" \n\t", "EOF while parsing a value at line 2 column 1"},
    {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
    {"  [1, 2", "invalid type: sequence, expected a map at line 1 column 2"},
    {"5", "invalid type: integer, expected a map at line 1 column 1"},
    {"-5 ", "invalid type: integer, expected a map at line 1 column 2"},
    {"1.5", "invalid type: floating-point number, expected a map at line 1 column 3"},
    {"\"abc\"", "invalid type: string, expected a map at line 1 column 5"},
    {"true", "invalid type: boolean, expected a map at line 1 column 4"},
    {"false", "invalid type: boolean, expected a map at line 1 column 5"},
    {"null", "invalid type: null, expected a map at line 1 column 4"},
    {"nul", "EOF while parsing a value at line 1 column 3"},
    {"nulx", "expected ident at line 1 column 4"},
    {"01", "invalid number at line 1 column 2"},
    {"\"ab", "EOF while parsing a string at line 1 column 3"},
    {"x", "expected value at line 1 column 1"},
    {"}", "expected value at line 1 column 1"},
    {"\f{}", "expected value at line 1 column 1"},
    {"\v{}", "expected value at line 1 column 1"},
    {"\xC2\xA0{}", "expected value at line 1 column 1"},
    // A byte-order mark is no whitespace, whole or in part.
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {" \xEF\xBB\xBF{}", "expected value at line 1 column 2"},
    {"\xEF{}", "expected value at line 1 column 1"},

    // Members: insertion, duplicates, key order by UTF-8 bytes.
    {R"({"a":1,"a":2})", R"({"a":2u})"},
    {R"({"b":1,"a":2})", R"({"a":2u,"b":1u})"},
    {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"ab\":4,\"a\":5,\"\":6}",
     "{\"\":6u,\"Z\":3u,\"a\":5u,\"ab\":4u,\"z\":2u,\"\xC3\xA9\":1u}"},
    {R"({"a":[1],"a":{"k":1,"k":[2]},"b":1,"b":"x"})", R"({"a":{"k":[2u]},"b":"x"})"},
    {R"({"n":null,"t":true,"f":false,"s":"x","a":[1,-1,1.5,[]],"o":{"z":{},"y":[null]}})",
     R"({"a":[1u,-1i,1.5d,[]],"f":false,"n":null,"o":{"y":[null],"z":{}},"s":"x","t":true})"},
    {" {\n\t\"a\" :\r 1 ,\"b\"\n:[ 1 , { } ] } ", R"({"a":1u,"b":[1u,{}]})"},

    // Numbers: unsigned from 0 up, signed below 0, double otherwise.
    {R"({"a":0,"b":18446744073709551615,"c":18446744073709551616})",
     R"({"a":0u,"b":18446744073709551615u,"c":1.8446744073709552e+19d})"},
    {R"({"a":-1,"b":-9223372036854775808,"c":-9223372036854775809})",
     R"({"a":-1i,"b":-9223372036854775808i,"c":-9.2233720368547758e+18d})"},
    {R"({"a":-0,"b":-0.0,"c":1.0,"d":1e2,"e":2E-1,"f":1e-400,"g":1.7976931348623157e308})",
     R"({"a":0u,"b":-0d,"c":1d,"d":100d,"e":0.20000000000000001d,"f":0d,"g":1.7976931348623157e+308d})"},
    {R"({"a":1e400})", "number out of range at line 1 column 10"},
    {R"({"a":-1e309})", "number out of range at line 1 column 11"},
    {"{\"a\":1" + repeated("0", 400) + "}", "number out of range at line 1 column 406"},
    {R"({"a":01})", "invalid number at line 1 column 7"},
    {R"({"a":[-01]})", "invalid number at line 1 column 9"},
    {R"({"a":-})", "invalid number at line 1 column 7"},
    {R"({"a":-)", "EOF while parsing a value at line 1 column 6"},
    {R"({"a":1.})", "invalid number at line 1 column 8"},
    {R"({"a":1.)", "EOF while parsing a value at line 1 column 7"},
    {R"({"a":1e+})", "invalid number at line 1 column 9"},
    {R"({"a":.5})", "expected value at line 1 column 6"},
    {R"({"a":+1})", "expected value at line 1 column 6"},
    {R"({"a":NaN})", "expected value at line 1 column 6"},

    // Strings: escapes, surrogate pairs, raw bytes.
    {R"({"s":"\"\\\/\b\f\n\r\t","u":"\u00e9\u00E9","p":"\ud83d\ude00"})",
     "{\"p\":\"\xF0\x9F\x98\x80\",\"s\":\"\\\"\\\\/\\b\\f\\n\\r\\t\",\"u\":\"\xC3\xA9\xC3\xA9\"}"},
    {"{\"\\u0000k\":\"\x7F\xE2\x82\xAC\xF4\x8F\xBF\xBF\"}",
     "{\"\\u0000k\":\"\x7F\xE2\x82\xAC\xF4\x8F\xBF\xBF\"}"},
    {"{\"a\":\"x\ty\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {"{\"a\n\":1}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"{\"a\":\"\0\"}"s,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
    {R"({"a":"\x"})", "invalid escape at line 1 column 8"},
    {R"({"a":"\u12G4"})", "invalid escape at line 1 column 11"},
    {R"({"a":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 13"},
    {R"({"a":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 18"},
    {R"({"a":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 12"},
    {R"({"a":"\u00)", "EOF while parsing a string at line 1 column 10"},
    {R"({"a":"x\)", "EOF while parsing a string at line 1 column 8"},
    {"{\"a\":\"\xFF\"}", "invalid UTF-8 in a string at line 1 column 7"},
    {"{\"a\":\"\xC3\"}", "invalid UTF-8 in a string at line 1 column 8"},
    {"{\"a\":\"\xC0\xAF\"}", "invalid UTF-8 in a string at line 1 column 7"},
    {"{\"a\":\"\xED\xA0\x80\"}", "invalid UTF-8 in a string at line 1 column 8"},
    {"{\"a\":\"\xF4\x90\x80\x80\"}", "invalid UTF-8 in a string at line 1 column 8"},
    {"{\"\xE2\x82\":1}", "invalid UTF-8 in a string at line 1 column 5"},
    {"{\"a\":\"bcd\" \"}", "expected `,` or `}` at line 1 column 12"},
    {"{\"control character\\q\":1}", "invalid escape at line 1 column 21"},

    // Structure of the outer object.
    {"{", "EOF while parsing an object at line 1 column 1"},
    {R"({"a")", "EOF while parsing an object at line 1 column 4"},
    {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
    {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
    {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
    {R"({"a":1,})", "trailing comma at line 1 column 8"},
    {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
    {R"({"a":[1,]})", "trailing comma at line 1 column 9"},
    {R"({"a":[1 , ]})", "trailing comma at line 1 column 11"},
    {R"({"a":1}x)", "trailing characters at line 1 column 8"},
    {"{} x", "trailing characters at line 1 column 4"},
    {"{}{}", "trailing characters at line 1 column 3"},
    {"{}\0"s, "trailing characters at line 1 column 3"},
    {"{}\n\n  \"x", "trailing characters at line 3 column 3"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{,}", "key must be a string at line 1 column 2"},
    {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
    {"{'a':1}", "key must be a string at line 1 column 2"},
    {"{/**/}", "key must be a string at line 1 column 2"},
    {"{\0}"s, "key must be a string at line 1 column 2"},
    {R"({"a" 1})", "expected `:` at line 1 column 6"},
    {R"({"a",1})", "expected `:` at line 1 column 5"},
    {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {R"({"a":1]})", "expected `,` or `}` at line 1 column 7"},
    {R"({"a":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {R"({"a":[1}})", "expected `,` or `]` at line 1 column 8"},
    {R"({"a":})", "expected value at line 1 column 6"},
    {"{\"a\":\0}"s, "expected value at line 1 column 6"},
    {R"({"a":[)", "EOF while parsing a list at line 1 column 6"},
    {R"({"a":[1)", "EOF while parsing a list at line 1 column 7"},
    {R"({"a":[1,)", "EOF while parsing a value at line 1 column 8"},
    {R"({"a":{"b")", "EOF while parsing an object at line 1 column 9"},
    {R"({"a":tru})", "expected ident at line 1 column 9"},
    {R"({"a":tr)", "EOF while parsing a value at line 1 column 7"},

    // Nesting: 127 containers in all are accepted, 128 are not.
    {nested_arrays(126), "{\"a\":" + repeated("[", 126) + repeated("]", 126) + "}"},
    {nested_arrays(127), "recursion limit exceeded at line 1 column 132"},
    {nested_objects(126), "{\"a\":" + repeated("{\"a\":", 125) + "{}" + repeated("}", 126)},
    {nested_objects(127),
     "recursion limit exceeded at line 1 column " + std::to_string(5 * 127 + 1)},
};

} // namespace

// An outer scalar is placed after it has been read, 5 at column 1 and "abc" at column 5. An outer
// array is refused ahead of its bracket, so [] gives column 0, and the unclosed [1, 2 is reported
// as a wrong type and not as a cut-off list.
TEST(Hyperparameters, TextsAndTheirMapsOrFaults) {
  for (const Case& c : cases) {
    // The trace is built for every case, passing ones included, and some texts are not valid
    // UTF-8. The default handler of dump would throw on those; replace substitutes the bad bytes,
    // and the ASCII flag escapes the rest.
    SCOPED_TRACE(json(c.text).dump(-1, ' ', true, json::error_handler_t::replace));
    EXPECT_EQ(outcome(c.text), c.outcome);
  }
}

// The text is read within its bounds: the bytes that follow it in memory are
// not part of it, and a number may end with the text.
TEST(Hyperparameters, ReadsOnlyTheBytesGiven) {
  const std::string_view buffer = R"({"a":12}trailing)";
  // The view ends right after the closing brace; reading one byte more would find the t and report
  // trailing characters.
  EXPECT_EQ(outcome(buffer.substr(0, 8)), R"({"a":12u})");
  // Here the number ends with the text, and the byte after the view is the brace that would have
  // completed the object.
  EXPECT_EQ(outcome(buffer.substr(0, 7)), "EOF while parsing an object at line 1 column 7");
  // The view stops after the 1, and the next byte in memory is the 2 that would have made the
  // number 12.
  EXPECT_EQ(outcome(buffer.substr(0, 6)), "EOF while parsing an object at line 1 column 6");
  // An empty view still points at the buffer's opening brace, so the length must be tested before
  // the first byte is read.
  EXPECT_EQ(outcome(buffer.substr(0, 0)), "EOF while parsing a value at line 1 column 0");
}

TEST(Hyperparameters, FaultKeepsItsPlace) {
  auto parsed = parse_hyperparameters("{\n\"a\":1,\n\"b\" 2}");
  // Stops the test here if a map came back, since std::get below would then throw.
  ASSERT_TRUE(std::holds_alternative<HyperparameterFault>(parsed));
  const auto& fault = std::get<HyperparameterFault>(parsed);
  // The message holds the wording alone; describe_fault is what appends the line and column seen
  // in the table.
  EXPECT_EQ(fault.message, "expected `:`");
  EXPECT_EQ(fault.line, 3u);
  // The column starts again on each line: in the third one, "b" fills columns 1 to 3, the space is
  // 4, and the 2 found in place of the colon is 5.
  EXPECT_EQ(fault.column, 5u);
}
