// The validator that the parser's fuzz target trusts, on the cases where a
// lenient validator would go wrong.
#include <gtest/gtest.h>

#include "fuzz/json_validator.h"

using zel_fuzz::validate_json;

namespace {

// The object around the arrays counts as a level too, so the text nests depth + 1 deep.
std::string nested_arrays(std::size_t depth) {
  return R"({"a": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Runs each text with a limit of 127. Raw literals hand their backslash escapes to the validator,
// while ordinary ones hand it the bytes themselves. The last two rows sit on either side of the
// limit: 126 arrays in an object make 127 levels and pass, 127 arrays make 128 and fail.
TEST(JsonValidator, Verdicts) {
  // The text is a std::string so that a row can hold a zero byte; the one after "{}" needs its
  // length of 3 spelled out.
  const struct {
    std::string text;
    bool valid;
    bool object;
  } cases[] = {
      {"{}", true, true},
      {" \t\r\n{} \n", true, true},
      {"[]", true, false},
      {"-0.5e+3", true, false},
      {"1e400", false, false},
      {"-", false, false},
      {"01", false, false},
      {"1.", false, false},
      {".5", false, false},
      {"+1", false, false},
      {"", false, false},
      {"\xef\xbb\xbf{}", false, false},
      {"\f{}", false, false},
      {"{} x", false, true},
      {std::string("{}\0", 3), false, true},
      {R"({"a": 1,})", false, true},
      {R"({"a" 1})", false, true},
      {"{1: 2}", false, true},
      {R"([1, 2,])", false, false},
      {R"(["\u00e9\ud83d\ude00\n\/"])", true, false},
      {R"(["\ud800"])", false, false},
      {R"(["\udc00"])", false, false},
      {R"(["\ud800\u0041"])", false, false},
      {R"(["\x"])", false, false},
      {"[\"\x01\"]", false, false},
      {"[\"\x7f\"]", true, false},
      {"[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", true, false},
      {"[\"\xc0\xaf\"]", false, false},
      {"[\"\xed\xa0\x80\"]", false, false},
      {"[\"\xf4\x90\x80\x80\"]", false, false},
      {"[\"\xe2\x82\"]", false, false},
      {"[\"\x80\"]", false, false},
      {"tru", false, false},
      {"nul", false, false},
      {nested_arrays(126), true, true},
      {nested_arrays(127), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const zel_fuzz::JsonVerdict verdict = validate_json(c.text, 127);
    EXPECT_EQ(verdict.valid, c.valid);
    EXPECT_EQ(verdict.object, c.object);
  }
  // The table shows only that this text is refused; this shows that depth is the reason.
  EXPECT_TRUE(validate_json(nested_arrays(127), 127).too_deep);
}

TEST(JsonValidator, OuterKeysAreDecodedInTextOrder) {
  const auto verdict = validate_json(R"({"b": {"inner": 1}, "\u0061": [], "b": 2})", 127);
  EXPECT_TRUE(verdict.valid);
  EXPECT_EQ(verdict.outer_keys, (std::vector<std::string>{"b", "a", "b"}));
}

} // namespace
