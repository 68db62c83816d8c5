// zel-run: the host runner. "zel-run SUBCOMMAND [OPTIONS]"; each subcommand
// reads its own options (host/arguments.h).
#include <iostream>
#include <string>
#include <vector>

#include "host/subcommands.h"

namespace {

using namespace zel_host;

// The order here is the order in the usage text. Both print_usage and find_subcommand walk this
// table, so an entry added here is listed and found.
const Subcommand* const subcommands[] = {&generate_command, &solve_command, &batch_command,
                                         &report_command, &verify_command};

void print_usage() {
  std::cout
      << "usage: zel-run SUBCOMMAND [OPTIONS]   (zel-run SUBCOMMAND --help for its options)\n";
  for (const Subcommand* subcommand : subcommands)
    std::cout << "  " << subcommand->name << "    " << subcommand->summary << "\n";
}

// The match is exact, without prefixes or case folding; null means no such subcommand, which main
// turns into a usage error.
const Subcommand* find_subcommand(std::string_view name) {
  for (const Subcommand* subcommand : subcommands)
    if (subcommand->name == name) return subcommand;
  return nullptr;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Tested first, since the checks below read args[0].
  if (args.empty()) {
    report_error("", "no subcommand given (zel-run --help lists them)");
    return exit_usage;
  }
  if (args[0] == "--help" || args[0] == "help") {
    print_usage();
    return exit_success;
  }
  const Subcommand* subcommand = find_subcommand(args[0]);
  if (subcommand == nullptr) {
    report_error("", "unknown subcommand '" + args[0] + "' (zel-run --help lists them)");
    return exit_usage;
  }
  // The span drops the subcommand's own name and views args, which lives until main returns.
  return run_subcommand(*subcommand, std::span(args).subspan(1));
}
