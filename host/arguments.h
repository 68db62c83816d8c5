// The command line of zel-run: subcommands, their options, and how their
// failures become exit statuses.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "challenges/failure.h"

namespace zel_host {

// Exit statuses of zel-run.
enum ExitStatus : int { exit_success = 0, exit_failure = 1, exit_usage = 2 };

// One option of a subcommand: "--name VALUE", or "--name" alone when it has
// no value_name (a flag).
struct Option {
  std::string_view name; // without the dashes
  std::string_view value_name;
  std::string_view help;
  bool required = false;
};

// The options given, by name; a flag holds "". `operand` is the one
// argument that is no option, for subcommands that take one (a file).
struct Arguments {
  std::map<std::string, std::string, std::less<>> values;
  std::string operand;

  bool has(std::string_view name) const { return values.contains(name); }
  // The value of an option that is given (a required one always is).
  const std::string& value(std::string_view name) const;
};

// Reads "--name VALUE", "--name=VALUE" and "--name". An unknown or repeated
// option, a missing value or required option, and anything that is no option
// are failures that name the argument. With an operand name (such as
// "FILE.jsonl") exactly one argument that is no option is taken as the
// operand, and its absence is a failure.
Arguments parse_arguments(std::span<const std::string> args, std::span<const Option> options,
                          std::string_view operand_name = {});

// The value of option `name` made into what it means by `convert`; a failure
// of the conversion names the option: "--seed: invalid seed: ...".
template <class Convert>
auto convert_argument(const Arguments& arguments, std::string_view name, Convert convert)
    -> decltype(convert(std::string())) {
  try {
    return convert(arguments.value(name));
  } catch (const zel_challenges::Failure& failure) {
    zel_challenges::raise_failure("--" + std::string(name) + ": " + failure.message);
  }
}

// A decimal number from 0 to `max`; anything else is a failure that shows
// the text.
std::uint64_t number_from_text(std::string_view text,
                               std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// What a subcommand does once its arguments are read; it returns the exit
// status.
using Work = std::function<int()>;

struct Subcommand {
  std::string_view name;
  std::string_view summary;
  std::span<const Option> options;
  // Reads and checks the arguments, and returns the work they ask for.
  Work (*prepare)(const Arguments& arguments);
  // The name of the one operand, for subcommands that take one.
  std::string_view operand = {};
  // Further paragraphs of --help, after the options.
  std::string_view details = {};
};

// "--help" prints the usage (status 0). A failure while the arguments are
// read is a usage error (status 2), one while the work runs a failure
// (status 1); either is one line on standard error, "zel-run NAME: MESSAGE".
// Otherwise the status is the one the work returns.
int run_subcommand(const Subcommand& subcommand, std::span<const std::string> args);

// "zel-run generate --seed HEX [--out FILE]" and a line for each option.
std::string usage_of(const Subcommand& subcommand);

// One line on standard error: "zel-run[ NAME]: MESSAGE".
void report_error(std::string_view name, std::string_view message);

} // namespace zel_host
