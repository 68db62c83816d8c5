#!/usr/bin/env python3
"""The host's cost around a solve, per size at ratio 4.0.

For each n (default 10^3 to 10^6) and seed, `zel-run solve --json` runs in a
process of its own, on a budget that no solve here exhausts: its peak
resident memory (as GNU time reports it) against the module's peak memory
counter, its wall time, and the call's own seconds. bench/host_cost_phases, in another process, times the
making of the challenge and the module's set-up (the solver library's
prepare_search, unmetered). Process start is the wall time of a solve at
n = 1. Batch throughput is solves per second of `zel-run batch` at n = 10^3
with 1 and with 15 workers.

Prints a markdown table; --runner and --phases take other builds, to compare.
Times are noisy on a shared machine: compare figures taken in one run.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ZERO_SEED = "0" * 64


def seed_of(i):
    return f"{i:064x}"


def track(n):
    return f"num_variables={n},clauses_to_variables_permille=4000"


def run_child(command):
    """Wall seconds, peak resident KiB and standard output of one process.

    GNU time reports the peak: the kernel's figure for a child forked from
    this interpreter would start from the interpreter's own memory.
    """
    with tempfile.NamedTemporaryFile("r") as figure:
        start = time.monotonic()
        output = subprocess.run(["time", "-f", "%M", "-o", figure.name] + command,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        wall = time.monotonic() - start
        return wall, int(figure.read().split()[-1]), output.decode()


def solve(runner, n, seed):
    wall, rss_kib, output = run_child(
        [runner, "solve", "--seed", seed, "--track", track(n), "--fuel", str(10**14), "--json"])
    report = json.loads(output.strip().splitlines()[-1])
    return {"wall": wall, "rss": rss_kib * 1024, "peak": report["memory"]["peak"],
            "call": report["seconds"], "solved": report["solved"]}


def phases(program, n):
    if not program:
        return None
    output = subprocess.run([program, str(n)], check=True, capture_output=True,
                            text=True).stdout
    return json.loads(output)


def batch_rate(runner, jobs, nonces):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "runs.jsonl")
        start = time.monotonic()
        subprocess.run([runner, "batch", "--seed", ZERO_SEED, "--track", track(1000),
                        "--nonces", f"0..{nonces}", "--fuel", str(10**10), "--jobs",
                        str(jobs), "--out", out], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return nonces / (time.monotonic() - start)


def mb(value):
    return f"{value / 1e6:.1f}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(os.path.dirname(here), "build", "native")
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runner", default=os.path.join(build, "host", "zel-run"),
                        help="the zel-run to measure (default: the native build's)")
    parser.add_argument("--phases", default=os.path.join(build, "bench", "host_cost_phases"),
                        help="the phase timer (empty: leave the phases out)")
    parser.add_argument("--sizes", default="1000,10000,100000,1000000",
                        help="comma-separated variable counts")
    parser.add_argument("--seeds", type=int, default=3, help="seeds per size (median taken)")
    parser.add_argument("--nonces", type=int, default=300, help="solves per batch")
    parser.add_argument("--no-batch", action="store_true", help="leave the batches out")
    args = parser.parse_args()

    start_wall = statistics.median(solve(args.runner, 1, seed_of(i))["wall"] for i in range(5))
    print(f"process start (a solve at n = 1): {start_wall * 1000:.1f} ms\n")
    print("| n | RSS (MB) | module peak (MB) | RSS / peak | wall (s) | making (s) | "
          "set-up (s) | search (s) |")
    print("|---|---|---|---|---|---|---|---|")
    for n in (int(size) for size in args.sizes.split(",")):
        runs = [solve(args.runner, n, seed_of(i + 1)) for i in range(args.seeds)]
        rss = statistics.median(r["rss"] for r in runs)
        peak = statistics.median(r["peak"] for r in runs)
        wall = statistics.median(r["wall"] for r in runs)
        call = statistics.median(r["call"] for r in runs)
        timed = phases(args.phases, n)
        making = f"{timed['generate_seconds']:.3f}" if timed else "-"
        setup = f"{timed['setup_seconds']:.3f}" if timed else "-"
        search = f"{call - timed['setup_seconds']:.3f}" if timed else "-"
        print(f"| 10^{len(str(n)) - 1} | {mb(rss)} | {mb(peak)} | {rss / peak:.2f} | "
              f"{wall:.3f} | {making} | {setup} | {search} |")
        sys.stdout.flush()
    if not args.no_batch:
        print()
        for jobs in (1, 15):
            rate = batch_rate(args.runner, jobs, args.nonces)
            print(f"batch at n = 10^3, {jobs} worker(s): {rate:.0f} solves per second")


if __name__ == "__main__":
    main()
