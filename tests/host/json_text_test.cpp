// JSON across the runner's boundary: nesting bounded as it is read, and
// byte strings that are not UTF-8 kept losslessly in JSON text.
#include <random>

#include <gmock/gmock.h>

#include "common/failure.h"
#include "host/input/json_text.h"

using namespace zel_host;
using testing::HasSubstr;
using zel_common::Failure;

namespace {

std::string failure_of(std::string_view text,
                       std::optional<std::span<const std::string_view>> nested_kept = {}) {
  try {
    parse_json_text(text, nested_kept);
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

} // namespace

// Each level past the limit is refused as it opens, so that nothing deeper
// is ever copied, compared or written (each of which recurses per level).
TEST(JsonText, NestingIsBoundedAsItIsRead) {
  EXPECT_EQ(failure_of(nested(json_depth_limit, '[', ']')), "");
  const std::string objects = [] {
    std::string text;
    for (std::size_t i = 0; i < json_depth_limit; ++i)
      text += "{\"a\":";
    return text + "1" + std::string(json_depth_limit, '}');
  }();
  EXPECT_EQ(failure_of(objects), "");
  for (const std::string& deep :
       {nested(json_depth_limit + 1, '[', ']'), "{\"memory\":" + nested(100000, '[', ']') + "}",
        "{\"x\":" + std::string(100000, '[')})
    EXPECT_EQ(failure_of(deep), "nested more than 32 deep") << deep.substr(0, 40);
  EXPECT_THAT(failure_of("{\"nonce\":"), HasSubstr("not a JSON text (parse error"));
  EXPECT_EQ(parse_json_text("{\"a\":[1,{\"b\":null}]}").dump(), "{\"a\":[1,{\"b\":null}]}");
}

// A reader of a line's scalars leaves out the nested values it does not
// name, and still checks them: their syntax and their depth.
TEST(JsonText, NestedValuesLeftOutAreStillChecked) {
  constexpr std::string_view kept[] = {"module"};
  const std::string line =
      "{\"nonce\":3,\"memory\":[1,[2,{\"c\":3}]],\"module\":{\"path\":\"m\"},\"refused\":{},"
      "\"seconds\":0.5}";
  EXPECT_EQ(parse_json_text(line, kept).dump(),
            "{\"nonce\":3,\"module\":{\"path\":\"m\"},\"seconds\":0.5}");
  EXPECT_EQ(parse_json_text(line).dump(), line);
  EXPECT_THAT(failure_of("{\"memory\":[1,}", kept), HasSubstr("not a JSON text"));
  EXPECT_EQ(failure_of("{\"memory\":" + nested(100, '[', ']') + "}", kept),
            "nested more than 32 deep");
}

TEST(JsonText, BytesThatAreNotUtf8AreEscapedReversibly) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"set/uf20-01.cnf", "set/uf20-01.cnf"},
      {"b\xff.cnf", "b\\xff.cnf"},
      {"\x80\xc3", "\\x80\\xc3"},                   // a lone follower, a lead without one
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {"\xc0\xaf", "\\xc0\\xaf"},                   // an overlong '/'
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // beyond U+10FFFF
      {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
      {"a\\b", "a\\b"}, // a backslash that starts nothing stays
      {"a\\", "a\\"},
      {"a\\x41", "a\\x41"},      // no escape below 80
      {"a\\xFF", "a\\xFF"},      // nor in capitals
      {"a\\\\b", "a\\\\\\b"},    // before a backslash, doubled
      {"a\\xff", "a\\\\xff"},    // before what reads as an escape, doubled
      {"a\\\xff", "a\\\\\\xff"}, // before an escaped byte, doubled
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped_bytes(c.bytes), c.text) << c.text;
    EXPECT_EQ(unescaped_bytes(c.text), c.bytes) << c.text;
  }
  // Any byte string comes back from its text, which JSON can hold; the
  // strings are drawn from a few bytes so that backslashes, 'x', hex digits
  // and broken sequences meet often.
  std::mt19937 random(17);
  const std::string alphabet = "\\x8fa0\xc3\xa9\xff\xe2\x82";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 12, ' ');
    for (char& byte : bytes)
      byte = alphabet[random() % alphabet.size()];
    const std::string text = escaped_bytes(bytes);
    ASSERT_EQ(unescaped_bytes(text), bytes) << text;
    ASSERT_NO_THROW(nlohmann::json(text).dump()) << text;
  }
}
