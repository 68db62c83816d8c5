/*
 * Turns the arguments of a subcommand into a run of its work and an exit status. run_subcommand
 * parses the arguments against the subcommand's options, prints the usage if help was asked for,
 * and otherwise lets prepare build the work and then runs it. Parsing, preparing and working each
 * go through status_of, which turns an exception into one line on standard error and a status.
 * Faults in the first two give exit_usage, those of the work exit_failure.
 */
#include "host/arguments.h"

#include <charconv>
#include <iostream>

namespace zel_host {
namespace {

using zel_challenges::Failure;
using zel_challenges::raise_failure;

// The result points into the caller's options, so it lives no longer than they do; nullptr means
// an unknown name.
const Option* find_option(std::span<const Option> options, std::string_view name) {
  for (const Option& option : options)
    if (option.name == name) return &option;
  return nullptr;
}

// "--name" or "--name VALUE", in brackets when optional.
std::string synopsis_of(const Option& option) {
  std::string text = "--" + std::string(option.name);
  if (!option.value_name.empty()) text += " " + std::string(option.value_name);
  return option.required ? text : "[" + text + "]";
}

// Every subcommand takes --help.
const Option help_option{"help", "", "print this help", false};

// "  --seed HEX      what it is", the help aligned in a column.
std::string help_line(const Option& option) {
  std::string left = "  --" + std::string(option.name) + " " + std::string(option.value_name);
  // Pads to 24 characters, but leaves at least one space when the left part is already that long.
  left.resize(std::max<std::size_t>(left.size() + 1, 24), ' ');
  return left + std::string(option.help) + "\n";
}

} // namespace

const std::string& Arguments::value(std::string_view name) const {
  const auto found = values.find(name);
  if (found == values.end()) raise_failure("--" + std::string(name) + " is not given");
  return found->second;
}

// Reads the arguments left to right and raises a Failure at the first that does not fit. An empty
// operand_name means that no operand is accepted.
Arguments parse_arguments(std::span<const std::string> args, std::span<const Option> options,
                          std::string_view operand_name) {
  Arguments arguments;
  bool has_operand = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single dash does not make an option: "-x" is taken as the operand.
    if (!arg.starts_with("--")) {
      if (operand_name.empty() || has_operand) raise_failure("unexpected argument '" + arg + "'");
      arguments.operand = arg, has_operand = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    // For "--seed=ab" equals is 6, so 4 characters from position 2 give "seed". Without an equals
    // sign npos takes the rest.
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    const Option* option = name == "help" ? &help_option : find_option(options, name);
    if (option == nullptr) raise_failure("unknown option --" + name);
    if (arguments.has(name)) raise_failure("--" + name + " is given twice");
    std::string value;
    if (option->value_name.empty()) {
      if (equals != std::string::npos) raise_failure("--" + name + " takes no value");
    } else if (equals != std::string::npos) {
      // "--seed=" gives an empty value and leaves the next argument alone.
      value = arg.substr(equals + 1);
    } else {
      if (i + 1 == args.size())
        raise_failure("--" + name + " needs a value (" + std::string(option->value_name) + ")");
      // The next argument is taken as it stands, even if it begins with "--", and the step of i
      // keeps the loop from reading it again.
      value = args[++i];
    }
    arguments.values.emplace(name, std::move(value));
  }
  // What is missing can only be known after the loop. --help waives these checks, but not the
  // faults raised within the loop.
  for (const Option& option : options)
    if (option.required && !arguments.has(option.name) && !arguments.has("help"))
      raise_failure("--" + std::string(option.name) + " is required");
  if (!operand_name.empty() && !has_operand && !arguments.has("help"))
    raise_failure(std::string(operand_name) + " is required");
  return arguments;
}

// from_chars takes no sign, space or prefix for an unsigned number and reports overflow as an
// error. It stops at the first byte that is no digit, so the comparison of end is what refuses
// "12x".
std::uint64_t number_from_text(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
    raise_failure("expected a decimal number from 0 to " + std::to_string(max) + ", found '" +
                  std::string(text) + "'");
  return value;
}

std::string usage_of(const Subcommand& subcommand) {
  std::string usage = "usage: zel-run " + std::string(subcommand.name);
  if (!subcommand.operand.empty()) usage += " " + std::string(subcommand.operand);
  for (const Option& option : subcommand.options)
    usage += " " + synopsis_of(option);
  usage += "\n" + std::string(subcommand.summary) + "\n";
  for (const Option& option : subcommand.options)
    usage += help_line(option);
  usage += help_line(help_option);
  if (!subcommand.details.empty()) usage += "\n" + std::string(subcommand.details);
  return usage;
}

void report_error(std::string_view name, std::string_view message) {
  std::string line(message);
  // Line breaks within a message become spaces, so that each error stays on one line.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::cerr << "zel-run" << (name.empty() ? "" : " ") << name << ": " << line << std::endl;
}

// 0 when step succeeds; otherwise its failure is reported and the result is
// `status`. Exceptions of the standard library (an allocation refused while
// writing, say) are reported the same way rather than ending the program.
template <class Step> int status_of(std::string_view name, int status, Step step) {
  try {
    return step();
  } catch (const Failure& failure) {
    report_error(name, failure.message);
  } catch (const std::exception& error) {
    report_error(name, error.what());
  }
  return status;
}

int run_subcommand(const Subcommand& subcommand, std::span<const std::string> args) {
  const std::string_view name = subcommand.name;
  // Declared out here so that the parsed arguments outlive both steps and are still there while
  // the work runs.
  Arguments arguments;
  if (int status = status_of(name, exit_usage, [&] {
        arguments = parse_arguments(args, subcommand.options, subcommand.operand);
        return exit_success;
      }))
    return status;
  // Help is answered before prepare, which could otherwise meet required options that are absent.
  if (arguments.has("help")) {
    std::cout << usage_of(subcommand);
    return exit_success;
  }
  Work work;
  if (int status = status_of(name, exit_usage, [&] {
        work = subcommand.prepare(arguments);
        return exit_success;
      }))
    return status;
  // The status the work returns is passed on as it is; exit_failure stands only for an exception.
  return status_of(name, exit_failure, work);
}

} // namespace zel_host
