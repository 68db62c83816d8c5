#!/usr/bin/env python3
"""What the metering costs in executed instructions, metered module against
unmetered, on the same instances: the whole process of one solve (bench
solver_runs: read the file, load the module, one call), the module's own
instructions in it (those at the module's addresses), the module's set-up
(its own instructions before the search starts) and the search alone (from
the entry of the module's `search` to the entry of its `final_report`), on
aarch64 (qemu-user with the counting plugin of
bench/tools/aarch64-insn-count, exact) and on x86_64 (callgrind, exact).
Also fuel per search step and commits per solve.

    bench/instruction_counts.py [--sizes 1000,10000,100000] [--satlib FILE]
        [--native build/native] [--aarch64 build/aarch64] [--jobs 4]
        [--native-modules DIR] [--aarch64-modules DIR]

The modules are those of each build (zel-binary/) unless the --*-modules
options name other folders (another build's modules, for a before/after).
Instances: `zel-run generate` at ratio 4.0 with seed 00..01, and a SATLIB
file (the all-zero seed); solver_runs seeds the search from the file's
"c seed" line. Steps come from the counting search of the solver
library (bench solver_runs), which takes the same steps as the module.
Prints one Markdown table.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "bench", "tools", "aarch64-insn-count")
SEED = "0" * 63 + "1"
# The search and the final report of the bookkeeping with 8-bit counts (the
# one that challenges of clauses up to 255 literals take).
SYMBOLS = {
    "search": "zel_algorithms::satisfiability::vantrel::search("
              "zel_algorithms::satisfiability::vantrel::SolverState&, "
              "zel_algorithms::satisfiability::vantrel::ClauseBookkeeping&)",
    "final_report": "zel_algorithms::satisfiability::vantrel::final_report("
                    "zel_algorithms::satisfiability::vantrel::SolverState&, "
                    "zel_algorithms::satisfiability::vantrel::ClauseBookkeeping&,",
    "commit": "__commit_tls",
}
QEMU = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", "-E",
        "LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib"]


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def symbol_addresses(library):
    """The addresses of SYMBOLS in a shared object, relative to its load base."""
    found = {}
    for line in run(["llvm-nm-16", "--demangle", "--defined-only", library]).stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3:
            continue
        for key, name in SYMBOLS.items():
            if parts[2] == name or ("(" in name and parts[2].startswith(name)):
                found[key] = int(parts[0], 16)
    return found


def build_plugin(out_dir):
    plugin = os.path.join(out_dir, "libinsncount.so")
    run(["cc", "-O2", "-Wall", "-Wextra", "-shared", "-fPIC", "-I", TOOL,
         os.path.join(TOOL, "insncount.c"), "-o", plugin])
    return plugin


def module_base(strace, module):
    """Where the dynamic loader put `module`, from qemu's -strace lines: the
    first fixed mapping at offset 0 of the descriptor that opened it."""
    descriptor = None
    name = os.path.basename(module)
    for line in strace.splitlines():
        opened = re.search(r'openat\(.*"([^"]*)".*\) = (\d+)$', line)
        if opened and os.path.basename(opened.group(1)) == name:
            descriptor = opened.group(2)
            continue
        mapped = re.search(r"mmap\((0x[0-9a-f]+),\d+,[^,]*,[^,]*MAP_FIXED[^,]*,(\d+),0\) = ", line)
        if descriptor and mapped and mapped.group(2) == descriptor:
            return int(mapped.group(1), 16)
    raise RuntimeError(f"no mapping of {module} in the qemu trace")


def solve_command(build, instance, module):
    return [os.path.join(build, "bench", "solver_runs"), "solve", module, instance]


def probe_base(build, instance, module, plugin):
    """The load base, from a run stopped as soon as the module is mapped;
    qemu places mappings deterministically, and the measured run checks it."""
    command = QEMU + ["-strace", "-plugin", plugin, "-d", "plugin"] + solve_command(
        build, instance, module)
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
    seen = []
    try:
        for line in process.stderr:
            seen.append(line)
            try:
                return module_base("".join(seen), module)
            except RuntimeError:
                pass
    finally:
        process.kill()
        process.wait()
    raise RuntimeError(f"{module} was never mapped")


def code_range(library):
    """Start and end of the executable segment of a shared object."""
    for line in run(["llvm-readelf-16", "-lW", library]).stdout.splitlines():
        fields = line.split()
        if fields and fields[0] == "LOAD" and "E" in fields[6:-1]:
            start = int(fields[2], 16)
            return start, start + int(fields[5], 16)
    raise RuntimeError(f"no executable segment in {library}")


def count_aarch64(build, instance, module, plugin):
    symbols = symbol_addresses(module)
    base = probe_base(build, instance, module, plugin)
    marks = [key for key in ("search", "final_report", "commit") if key in symbols]
    low, high = code_range(module)
    options = ",".join([plugin, f"range={base + low:x}-{base + high:x}"]
                       + [f"mark={base + symbols[key]:x}" for key in marks])
    with tempfile.NamedTemporaryFile("r", suffix=".log") as log:
        command = QEMU + ["-strace", "-plugin", options, "-d", "plugin", "-D", log.name]
        result = subprocess.run(command + solve_command(build, instance, module),
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"aarch64 solve failed: {result.stderr[-2000:]}")
        report = log.read() + result.stderr  # qemu's log: the trace and the counts
        if module_base(report, module) != base:
            raise RuntimeError("the module moved between the probe and the measured run")
    total = int(re.search(r"^insns (\d+)$", report, re.M).group(1))
    own = int(re.search(r"^range (\d+)$", report, re.M).group(1))
    by_pc = {int(pc, 16): (int(count), int(before), int(before_own)) for
             pc, count, before, before_own in
             re.findall(r"^mark ([0-9a-f]+) (\d+) (\d+) (\d+)$", report, re.M)}
    at = {key: by_pc[base + symbols[key]] for key in marks}
    return {"whole": total, "own": own, "setup": at["search"][2],
            "search": at["final_report"][1] - at["search"][1],
            "commits": at["commit"][0] if "commit" in at else 0}


def callgrind_commits(profile, name):
    """Calls of function `name` in an uncompressed callgrind profile."""
    calls, target = 0, False
    for line in profile.splitlines():
        if line.startswith("cfn="):
            target = line[4:] == name
        elif target and line.startswith("calls="):
            calls += int(line[6:].split()[0])
            target = False
    return calls


def callgrind_self_costs(profile):
    """Self cost per object (ob=) in an uncompressed callgrind profile; the
    cost line after calls= is the call's inclusive cost, not the caller's."""
    costs = collections.Counter()
    obj, call = None, False
    for line in profile.splitlines():
        if line.startswith("ob="):
            obj = line[3:]
        elif line.startswith("calls="):
            call = True
        elif line[:1].isdigit() or line[:1] in ("+", "-", "*"):
            if not call:
                costs[obj] += int(line.split()[-1])
            call = False
    return costs


def count_x86_64(build, instance, module):
    """The profile is dumped when the search starts: the first part holds
    the set-up."""
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "callgrind.out")
        result = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                 "--compress-strings=no", "--compress-pos=no",
                                 f"--dump-before={SYMBOLS['search']}*"]
                                + solve_command(build, instance, module),
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"x86_64 solve failed: {result.stderr[-2000:]}")
        annotated = run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out]).stdout
        with open(out) as profile:
            rest = profile.read()
        with open(out + ".1") as profile:
            before = profile.read()
    commits = callgrind_commits(before, "__commit_tls") + callgrind_commits(rest, "__commit_tls")
    before_costs, rest_costs = callgrind_self_costs(before), callgrind_self_costs(rest)

    def own(costs):
        return sum(cost for obj, cost in costs.items()
                   if obj and os.path.basename(obj) == os.path.basename(module))

    setup = own(before_costs)
    total = sum(before_costs.values()) + sum(rest_costs.values())
    search = None
    for line in annotated.splitlines():
        match = re.match(r"^\s*([\d,]+) \([^)]*\)\s+\S*?:?(.*)$", line)
        if match and SYMBOLS["search"] in match.group(2) and "run_search" not in match.group(2):
            search = int(match.group(1).replace(",", ""))
    if search is None:
        raise RuntimeError("no search in the callgrind profile")
    return {"whole": total, "own": setup + own(rest_costs), "setup": setup, "search": search,
            "commits": commits}


def fuel_and_steps(native, modules, instance):
    """Fuel of one solve (native metered module), and search steps."""
    module = os.path.join(modules, "libvantrel.so")
    solved = run(solve_command(native, instance, module)).stdout
    fuel = int(re.search(r'"fuel_used":(\d+)', solved).group(1))
    counted = run([os.path.join(native, "bench", "solver_runs"), "steps", instance]).stdout
    return fuel, int(re.search(r'"steps":(\d+)', counted).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--satlib", default=os.path.join(
        ROOT, "tests", "data", "satlib", "uf250-1065", "uf250-01.cnf"))
    parser.add_argument("--native", default=os.path.join(ROOT, "build", "native"))
    parser.add_argument("--aarch64", default=os.path.join(ROOT, "build", "aarch64"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--native-modules")
    parser.add_argument("--aarch64-modules")
    args = parser.parse_args()
    modules = {"x86_64": args.native_modules or os.path.join(args.native, "zel-binary"),
               "aarch64": args.aarch64_modules or os.path.join(args.aarch64, "zel-binary")}

    with tempfile.TemporaryDirectory() as work:
        plugin = build_plugin(work)
        instances = []
        for n in [int(size) for size in args.sizes.split(",") if size]:
            path = os.path.join(work, f"n{n}.cnf")
            run([os.path.join(args.native, "host", "zel-run"), "generate", "--seed", SEED,
                 "--track", f"num_variables={n},clauses_to_variables_permille=4000",
                 "--out", path])
            instances.append((f"n = {n}", path))
        if args.satlib:
            instances.append((os.path.basename(args.satlib), args.satlib))

        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for label, path in instances:
                jobs[label, "fuel"] = pool.submit(fuel_and_steps, args.native, modules["x86_64"],
                                                  path)
                for variant, name in (("metered", "libvantrel.so"),
                                      ("unmetered", "libvantrel_unmetered.so")):
                    jobs[label, "aarch64", variant] = pool.submit(
                        count_aarch64, args.aarch64, path,
                        os.path.join(modules["aarch64"], name), plugin)
                    jobs[label, "x86_64", variant] = pool.submit(
                        count_x86_64, args.native, path, os.path.join(modules["x86_64"], name))
            results = {key: job.result() for key, job in jobs.items()}

    print("| instance | steps | fuel/step | target | commits/solve | whole solve: metered/unmetered "
          "| module's own | set-up | search: metered/unmetered "
          "| search instructions per step: metered, unmetered |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for label, _ in instances:
        fuel, steps = results[label, "fuel"]
        for target in ("aarch64", "x86_64"):
            metered = results[label, target, "metered"]
            unmetered = results[label, target, "unmetered"]
            print(f"| {label} | {steps:,} | {fuel / steps:.1f} | {target} | {metered['commits']:,} "
                  f"| {metered['whole'] / unmetered['whole']:.3f} "
                  f"({metered['whole']:,} / {unmetered['whole']:,}) "
                  f"| {metered['own'] / unmetered['own']:.3f} "
                  f"({metered['own']:,} / {unmetered['own']:,}) "
                  f"| {metered['setup'] / unmetered['setup']:.3f} "
                  f"({metered['setup']:,} / {unmetered['setup']:,}) "
                  f"| {metered['search'] / unmetered['search']:.3f} "
                  f"| {metered['search'] / steps:.0f}, {unmetered['search'] / steps:.0f} |")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
