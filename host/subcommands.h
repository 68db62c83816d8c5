// The subcommands of zel-run, one file each.
#pragma once

#include "host/arguments.h"

namespace zel_host {

// zel-run generate --seed HEX --track TEXT [--format dimacs|json] [--out FILE]
extern const Subcommand generate_command;

// zel-run solve (--seed HEX --track TEXT | --dimacs FILE) [--fuel N] [--json] ...
extern const Subcommand solve_command;

} // namespace zel_host
