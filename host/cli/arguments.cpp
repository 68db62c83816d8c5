#include "host/cli/arguments.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <optional>
#include <type_traits>

#include "host/input/json_text.h"

namespace zel_host {
namespace {

using zel_common::Failure;
using zel_common::raise_failure;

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

const Subcommand* find_subcommand(std::span<const Subcommand* const> subcommands,
                                  std::string_view name) {
  for (const Subcommand* subcommand : subcommands)
    if (subcommand->name == name) return subcommand;
  return nullptr;
}

// The first argument names the subcommand; CLI11 alone would call a
// mistyped name "a subcommand is required".
std::optional<std::string> misnamed_subcommand(std::span<const Subcommand* const> subcommands,
                                               int argc, const char* const* argv) {
  if (argc < 2) return "no subcommand given (zel-run --help lists them)";
  const std::string_view first = argv[1];
  if (first == "-h" || first == "--help" || first == "--version" ||
      find_subcommand(subcommands, first) != nullptr)
    return {};
  return "unknown " + std::string(first.starts_with("-") ? "option" : "subcommand") + " '" +
         std::string(first) + "' (zel-run --help lists the subcommands)";
}

// The arguments the subcommand did not take, named before anything else:
// CLI11 checks required options first, which would hide a mistyped option
// behind "--seed is required". An unknown option is named alone, since the
// value after it may have been taken as a positional argument.
std::optional<std::string> unexpected_arguments(const CLI::App& command) {
  std::vector<std::string> extras = command.remaining();
  std::erase(extras, "--"); // kept by CLI11, though it ends the options as usual
  if (extras.empty()) return {};
  const std::string help = " (zel-run " + command.get_name() + " --help lists the options)";
  for (const std::string& extra : extras)
    if (extra.size() > 1 && extra.front() == '-') return "unknown option '" + extra + "'" + help;
  return "unexpected argument '" + extras.front() + "'" + help;
}

// Declares `option` on `command`, bound to its target.
void declare(CLI::App& command, const Option& option) {
  std::visit(
      [&](auto* target) {
        if constexpr (std::is_same_v<decltype(target), bool*>)
          command.add_flag(option.names, *target, option.help);
        else
          command.add_option(option.names, *target, option.help)
              ->type_name(option.type_name)
              ->required(option.required);
      },
      option.target);
}

// The options the subcommand declares, declared on its `command`.
Prepare define_options(const Subcommand& subcommand, CLI::App& command) {
  std::vector<Option> declared;
  Prepare prepare = subcommand.define(declared);
  for (const Option& option : declared)
    declare(command, option);
  return prepare;
}

} // namespace

std::uint64_t number_from_text(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
    raise_failure("expected a decimal number from 0 to " + std::to_string(max) + ", found '" +
                  std::string(text) + "'");
  return value;
}

void report_error(std::string_view name, std::string_view message) {
  std::cerr << "zel-run" << (name.empty() ? "" : " ") << name << ": " << printable_text(message)
            << std::endl;
}

PreparedCommand prepare_command_line(std::span<const Subcommand* const> subcommands, int argc,
                                     const char* const* argv) {
  if (auto message = misnamed_subcommand(subcommands, argc, argv)) {
    report_error("", *message);
    return {"", nullptr, exit_usage};
  }
  CLI::App app("The host runner of the satisfiability module.", "zel-run");
  app.set_version_flag("--version", "zel-run " ZEL_VERSION);
  app.require_subcommand(1);
  // Only the named subcommand's options are declared (the first argument
  // is its name, or -h, --help or --version): a short command does not pay
  // for the others'.
  std::vector<Prepare> prepares;
  for (const Subcommand* subcommand : subcommands) {
    CLI::App* command =
        app.add_subcommand(std::string(subcommand->name), std::string(subcommand->summary));
    if (!subcommand->details.empty()) command->footer(std::string(subcommand->details));
    command->allow_extras(); // reported by unexpected_arguments
    prepares.push_back(subcommand->name == argv[1] ? define_options(*subcommand, *command)
                                                   : Prepare{});
  }
  // The subcommand that was named, once parsing has reached it.
  const auto chosen = [&]() -> std::pair<std::string, const CLI::App*> {
    const std::vector<CLI::App*> named = app.get_subcommands();
    if (named.empty()) return {"", &app};
    return {named.front()->get_name(), named.front()};
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const auto [name, command] = chosen();
    if (error.get_exit_code() != 0) {
      report_error(name, unexpected_arguments(*command).value_or(error.what()));
      return {name, nullptr, exit_usage};
    }
    if (dynamic_cast<const CLI::CallForVersion*>(&error) != nullptr)
      std::cout << error.what() << '\n';
    else
      std::cout << (command == &app ? app.help() : command->help("zel-run"));
    return {name, nullptr, std::cout.flush() ? exit_success : exit_failure};
  }
  const auto [name, command] = chosen();
  if (const std::optional<std::string> unexpected = unexpected_arguments(*command)) {
    report_error(name, *unexpected);
    return {name, nullptr, exit_usage};
  }
  PreparedCommand prepared{name, nullptr, exit_success};
  for (std::size_t i = 0; i < subcommands.size(); ++i)
    if (subcommands[i]->name == name)
      prepared.status = status_of(name, exit_usage, [&] {
        prepared.work = prepares[i]();
        return exit_success;
      });
  return prepared;
}

int run_command_line(std::span<const Subcommand* const> subcommands, int argc,
                     const char* const* argv) {
  const PreparedCommand prepared = prepare_command_line(subcommands, argc, argv);
  if (!prepared.work) return prepared.status;
  return status_of(prepared.name, exit_failure, prepared.work);
}

} // namespace zel_host
