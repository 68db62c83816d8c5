// The subcommands of zel-run, one file each.
#pragma once

#include "host/cli/arguments.h"

namespace zel_host {

// zel-run generate --seed HEX --track TEXT [--format dimacs|json] [--out FILE]
extern const Subcommand generate_command;

// zel-run solve (--seed HEX --track TEXT | --dimacs FILE) [--fuel N] [--json] ...
extern const Subcommand solve_command;

// zel-run batch --seed HEX --track TEXT --nonces A..B --fuel N [--out FILE.jsonl] ...
extern const Subcommand batch_command;

// zel-run merge SHARD.jsonl... --out FILE.jsonl
extern const Subcommand merge_command;

// zel-run report FILE.jsonl [--plot FILE.png]
extern const Subcommand report_command;

// zel-run verify FILE.jsonl [--sample K]
extern const Subcommand verify_command;

// Every subcommand, in the order zel-run --help lists them.
inline constexpr const Subcommand* subcommands[] = {&generate_command, &solve_command,
                                                    &batch_command,    &merge_command,
                                                    &report_command,   &verify_command};

} // namespace zel_host
