#include <gtest/gtest.h>

#include "host/arguments.h"

using namespace zel_host;
using zel_challenges::Failure;

namespace {

constexpr Option options[] = {
    {"seed", "HEX", "", true},
    {"out", "FILE", "", false},
    {"verbose", "", "", false},
};

std::string message_of(const std::vector<std::string>& args) {
  try {
    parse_arguments(args, options);
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

} // namespace

TEST(Arguments, ValuesFlagsAndHelp) {
  const Arguments spaced = parse_arguments({{"--seed", "ab", "--verbose", "--out=x=y"}}, options);
  EXPECT_EQ(spaced.values, (std::map<std::string, std::string, std::less<>>{
                               {"seed", "ab"}, {"verbose", ""}, {"out", "x=y"}}));
  // A value may look like an option; --help needs no required option.
  EXPECT_EQ(parse_arguments({{"--seed", "--out"}}, options).value("seed"), "--out");
  EXPECT_TRUE(parse_arguments({{"--help"}}, options).has("help"));
  EXPECT_FALSE(parse_arguments({{"--seed="}}, options).has("out"));
}

TEST(Arguments, Rejections) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "--seed is required"},
      {{"--out", "f"}, "--seed is required"},
      {{"--seed"}, "--seed needs a value (HEX)"},
      {{"--seed", "a", "--seed", "b"}, "--seed is given twice"},
      {{"--seed", "a", "--seed=b"}, "--seed is given twice"},
      {{"--seed", "a", "--size", "3"}, "unknown option --size"},
      {{"--seed", "a", "--verbose=1"}, "--verbose takes no value"},
      {{"--seed", "a", "-v"}, "unexpected argument '-v'"},
      {{"file", "--seed", "a"}, "unexpected argument 'file'"},
      {{"--"}, "unknown option --"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(c.args), c.message);
}

TEST(Arguments, OneOperand) {
  EXPECT_EQ(parse_arguments({{"runs.jsonl", "--seed", "a"}}, options, "FILE").operand,
            "runs.jsonl");
  EXPECT_EQ(parse_arguments({{"--seed", "a", "runs.jsonl"}}, options, "FILE").operand,
            "runs.jsonl");
  const auto refusal = [](const std::vector<std::string>& args) {
    try {
      parse_arguments(args, options, "FILE");
    } catch (const Failure& failure) {
      return failure.message;
    }
    return std::string();
  };
  EXPECT_EQ(refusal({"--seed", "a"}), "FILE is required");
  EXPECT_EQ(refusal({"a.jsonl", "b.jsonl", "--seed", "a"}), "unexpected argument 'b.jsonl'");
  EXPECT_EQ(refusal({"--help"}), "");
}
