// The command line of zel-run: subcommands, their options, and how their
// failures become exit statuses. The subcommands declare their options as
// records; arguments.cpp alone hands them to CLI11, which reads them.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/failure.h"

namespace zel_host {

// Exit statuses of zel-run. An incomplete batch is one that merge finds runs
// missing from; a batch finds its --out in use when another batch holds it
// (75, "try again later", as sysexits.h has it).
enum ExitStatus : int {
  exit_success = 0,
  exit_failure = 1,
  exit_usage = 2,
  exit_incomplete = 3,
  exit_in_use = 75
};

// What a subcommand does once its arguments are read; it returns the exit
// status.
using Work = std::function<int()>;

// Converts and checks the options that were read, and returns the work they
// ask for. A failure here is a usage error: nothing has run yet.
using Prepare = std::function<Work()>;

// Where the value of an option or positional argument goes once the command
// line is read: a text, a text that may be absent, every text given, or
// whether a flag was given.
using OptionTarget =
    std::variant<std::string*, std::optional<std::string>*, std::vector<std::string>*, bool*>;

// An option of a subcommand, or a positional argument, as --help lists it.
struct Option {
  std::string names; // "-s,--seed"; a positional argument's name alone, "FILE"
  OptionTarget target;
  std::string help;
  std::string type_name = {}; // what --help shows for the value ("SEED"), if anything
  bool required = false;
};

struct Subcommand {
  std::string_view name;
  std::string_view summary;
  // Declares the options, in the order --help lists them, bound to values
  // that the returned Prepare reads once the command line is parsed.
  Prepare (*define)(std::vector<Option>& declared);
  // Further paragraphs of --help, after the options.
  std::string_view details = {};
};

// Parses "zel-run SUBCOMMAND [OPTIONS]" and runs the subcommand. -h/--help
// and --version print to standard output (status 0). A failure while the
// arguments are read or prepared is a usage error (status 2), one while the
// work runs a failure (status 1); either is one line on standard error,
// "zel-run NAME: MESSAGE". Otherwise the status is the one the work returns.
int run_command_line(std::span<const Subcommand* const> subcommands, int argc,
                     const char* const* argv);

// The same up to the work: the command line read and its arguments prepared.
// `work` is the subcommand's, ready to run; without it, `status` is the one
// the command ends with (0 after --help or --version, 2 after a usage error,
// which is reported).
struct PreparedCommand {
  std::string name; // the subcommand's, "" before one is named
  Work work;
  int status = exit_success;
};
PreparedCommand prepare_command_line(std::span<const Subcommand* const> subcommands, int argc,
                                     const char* const* argv);

// The value of an option made into what it means by `convert`; a failure of
// the conversion names the option: "--seed: invalid seed: ...".
template <class Convert>
auto convert_argument(std::string_view option, const std::string& text, Convert convert)
    -> decltype(convert(text)) {
  try {
    return convert(text);
  } catch (const zel_common::Failure& failure) {
    zel_common::raise_failure("--" + std::string(option) + ": " + failure.message);
  }
}

// A decimal number from 0 to `max`; anything else is a failure that shows
// the text.
std::uint64_t number_from_text(std::string_view text,
                               std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// One line on standard error: "zel-run[ NAME]: MESSAGE", the message shown
// as printable_text (host/input/json_text.h) shows it.
void report_error(std::string_view name, std::string_view message);

} // namespace zel_host
