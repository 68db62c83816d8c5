// zel-run: the host runner. "zel-run SUBCOMMAND [OPTIONS]"; each subcommand
// declares its own options (host/cli/arguments.h).
#include "host/cli/subcommands.h"

int main(int argc, char** argv) {
  using namespace zel_host;
  static const Subcommand* const subcommands[] = {&generate_command, &solve_command,
                                                  &batch_command,    &merge_command,
                                                  &report_command,   &verify_command};
  return run_command_line(subcommands, argc, argv);
}
