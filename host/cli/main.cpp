// zel-run: the host runner. "zel-run SUBCOMMAND [OPTIONS]"; each subcommand
// declares its own options (host/cli/arguments.h).
#include "host/cli/subcommands.h"

int main(int argc, char** argv) {
  return zel_host::run_command_line(zel_host::subcommands, argc, argv);
}
