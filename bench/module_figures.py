#!/usr/bin/env python3
"""The module's figures on a fixed set of challenges, one line each.

For every worked example of tests/host/data/solve, the first files of each
SATLIB set in tests/data/satlib and a range of generated nonces, one
`zel-run batch` run records the outcome, the fuel used, the signature and the
memory figures. Two builds that meter alike print the same lines, so

    bench/module_figures.py --runner OLD/host/zel-run > old.txt
    bench/module_figures.py --runner NEW/host/zel-run > new.txt
    diff old.txt new.txt

shows every figure a change of the code moved (nothing, for a change that
must leave the module's behaviour alone). --emulator runs a cross-built
runner, such as the aarch64 build:

    bench/module_figures.py --runner build/aarch64/host/zel-run \
      --emulator "qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib"
"""
import argparse
import glob
import json
import os
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ZERO_SEED = "0" * 64
FIELDS = ("outcome", "reports", "fuel_used", "runtime_signature", "memory", "memory_counters")


def dimacs_files(per_set):
    files = sorted(glob.glob(os.path.join(ROOT, "tests/host/data/solve/*.cnf")))
    # The file that declares 10^9 variables measures the memory limit, not
    # the module.
    files = [f for f in files if not f.endswith("billion_variables.cnf")]
    for folder in sorted(glob.glob(os.path.join(ROOT, "tests/data/satlib/*"))):
        names = sorted(glob.glob(os.path.join(folder, "*.cnf")))
        files += names[:per_set]
    return files


def batch(command, out):
    subprocess.run(command + ["--out", out], check=True, stderr=subprocess.DEVNULL)
    with open(out) as lines:
        return [json.loads(line) for line in lines]


def figures(run):
    return " ".join(f"{key}={json.dumps(run.get(key), sort_keys=True)}" for key in FIELDS)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True, help="the zel-run to measure")
    parser.add_argument("--emulator", type=shlex.split, default=[],
                        help="the command that runs it, as one argument (split as a shell would)")
    parser.add_argument("--fuel", type=int, default=200_000_000)
    parser.add_argument("--per-set", type=int, default=3, help="files of each SATLIB set")
    parser.add_argument("--nonces", default="0..40")
    args = parser.parse_args()
    runner = args.emulator + [args.runner]
    fuel = ["--fuel", str(args.fuel), "--memory-limit", "1G"]
    with tempfile.TemporaryDirectory() as scratch:
        files = dimacs_files(args.per_set)
        runs = batch(runner + ["batch", *fuel, *files], os.path.join(scratch, "files.jsonl"))
        lines = [(os.path.relpath(r["file"], ROOT), figures(r)) for r in runs]
        for ratio in (3000, 4000, 4267):
            generated = runner + ["batch", *fuel, "--seed", ZERO_SEED, "--nonces", args.nonces,
                                  "--track", f"num_variables=200,clauses_to_variables_permille={ratio}"]
            runs = batch(generated, os.path.join(scratch, f"generated-{ratio}.jsonl"))
            lines += [(f"nonce {r['nonce']} ratio {ratio}", figures(r)) for r in runs]
    for name, line in sorted(lines):
        print(name, line)


if __name__ == "__main__":
    sys.exit(main())
