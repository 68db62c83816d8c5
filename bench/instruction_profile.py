#!/usr/bin/env python3
"""How often each instruction of one function of the module ran in one
solve: its disassembly, every line headed by its execution count, on
aarch64 (qemu-user with the counting plugin's profile=LO-HI) or on x86_64
(callgrind, --dump-instr). Set side by side for the metered and the
unmetered module, it shows where the metering's instructions go.

    bench/instruction_profile.py MODULE INSTANCE FUNCTION [--target aarch64|x86_64]
        [--native build/native] [--aarch64 build/aarch64] [--steps N]

FUNCTION is the start of the function's demangled name, for instance
"unsigned long zel_algorithms::satisfiability::vantrel::run_search<false>".
With --steps, a last line gives the instructions per step and per opcode.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instruction_counts as counts  # noqa: E402


def function_range(library, name):
    """Start and end of the first function whose demangled name starts with `name`."""
    listing = counts.run(["llvm-nm-16", "--demangle", "--defined-only", "-S", library]).stdout
    for line in listing.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and parts[3].startswith(name):
            start = int(parts[0], 16)
            return start, start + int(parts[1], 16)
    raise SystemExit(f"no function named {name!r} in {library}")


def aarch64_counts(build, module, instance, low, high):
    with tempfile.TemporaryDirectory() as work:
        plugin = counts.build_plugin(work)
        base = counts.probe_base(build, instance, module, plugin)
        log = os.path.join(work, "log")
        options = f"{plugin},profile={base + low:x}-{base + high:x}"
        subprocess.run(counts.QEMU + ["-plugin", options, "-d", "plugin", "-D", log]
                       + counts.solve_command(build, instance, module),
                       check=True, capture_output=True)
        with open(log) as report:
            found = re.findall(r"^pc ([0-9a-f]+) (\d+)$", report.read(), re.M)
    return {int(pc, 16) - base: int(count) for pc, count in found}


def callgrind_costs(profile, name):
    """Self cost per address (as loaded) of the function whose name starts
    with `name`, from an uncompressed callgrind profile with positions
    "instr line"; the cost line after calls= is the call's inclusive cost,
    not the function's own."""
    costs = collections.Counter()
    inside, call = False, False
    for line in profile.splitlines():
        if line.startswith("fn="):
            inside = line[3:].startswith(name)
        elif line.startswith("calls="):
            call = True
        elif inside and re.match(r"^0x[0-9a-f]+ ", line):
            address, _, cost = line.split()
            if not call:
                costs[int(address, 16)] += int(cost)
            call = False
        elif re.match(r"^0x[0-9a-f]+ ", line):
            call = False
    return costs


def x86_64_counts(build, module, instance, name, low):
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes",
                        "--compress-strings=no", "--compress-pos=no",
                        f"--callgrind-out-file={out}"]
                       + counts.solve_command(build, instance, module),
                       check=True, capture_output=True)
        with open(out) as profile:
            costs = callgrind_costs(profile.read(), name)
    if not costs:
        raise SystemExit(f"{name!r} never ran")
    # The function's entry is its lowest address, and it ran.
    base = min(costs) - low
    return {address - base: cost for address, cost in costs.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("module")
    parser.add_argument("instance")
    parser.add_argument("function")
    parser.add_argument("--target", choices=("aarch64", "x86_64"), default="aarch64")
    parser.add_argument("--native", default=os.path.join(counts.ROOT, "build", "native"))
    parser.add_argument("--aarch64", default=os.path.join(counts.ROOT, "build", "aarch64"))
    parser.add_argument("--steps", type=int)
    args = parser.parse_args()
    low, high = function_range(args.module, args.function)
    if args.target == "aarch64":
        executed = aarch64_counts(args.aarch64, args.module, args.instance, low, high)
    else:
        executed = x86_64_counts(args.native, args.module, args.instance, args.function, low)
    listing = counts.run(["llvm-objdump-16", "-d", "--no-show-raw-insn",
                          f"--start-address={low:#x}", f"--stop-address={high:#x}",
                          args.module]).stdout
    by_opcode = collections.Counter()
    for line in listing.splitlines():
        match = re.match(r"^\s*([0-9a-f]+):\s*(\S+)(.*)$", line)
        if not match:
            continue
        count = executed.get(int(match.group(1), 16), 0)
        by_opcode[match.group(2)] += count
        print(f"{count:>12} {match.group(1)} {match.group(2)}{match.group(3)}")
    if args.steps:
        total = sum(by_opcode.values())
        print(f"per step: {total / args.steps:.1f}; " + ", ".join(
            f"{op} {n / args.steps:.1f}" for op, n in by_opcode.most_common()))


if __name__ == "__main__":
    main()
