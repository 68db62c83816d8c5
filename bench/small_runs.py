#!/usr/bin/env python3
"""Small runs at full speed: the runner's own cost around the module's work.

For one or more builds (LABEL=BUILD_DIR[,OPTION], each with host/zel-run;
OPTION, such as --fresh-worker, goes to its batches), measured in rounds,
every build in turn in each round (the order reversed every other round),
pinned with taskset:

  batch 1 core     zel-run batch --jobs 1 at n = 10^3 (and 10^4), on one core:
                   solves per second, wall and CPU (the runner and its workers)
  loop             bench/solve_loop: the same runs in one process (generate,
                   call, check), the ceiling of a batch on one core
  batch all cores  --jobs K on K cores: solves per second (wall and CPU), and
                   that over K times the one-core rate
  --version        zel-run --version, median wall time, against /bin/true
  solve n = 1      zel-run solve on a one-variable file, against the peer
                   solvers' processes on the same file
  set-up 10^6      (--setup) bench/host_cost_phases 1000000: the module's
                   set-up at n = 10^6 with the runner's allocator
  peer batch       (--peer SOLVER --peer-files F) F generated instances at
                   n = 10^3 as DIMACS files: zel-run batch FILE... against one
                   process of the first SOLVER per file (time limit
                   --peer-timeout), 1 and K at once

Prints markdown tables: each figure's range over the rounds. Times on a
shared machine are noisy; the ratios of figures taken side by side hold.
"""
import argparse
import concurrent.futures
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ZERO_SEED = "0" * 64
FUEL = 10**10


def track(n):
    return f"num_variables={n},clauses_to_variables_permille=4000"


def pinned(cores, command):
    return ["taskset", "-c", ",".join(str(c) for c in cores)] + command


def timed(command, **options):
    """Wall seconds and CPU seconds (user + system, children included) of one process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **options)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, result


def batch_rate(build, n, nonces, cores, extra=()):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "runs.jsonl")
        command = [build["runner"], "batch", "--seed", ZERO_SEED, "--track", track(n),
                   "--nonces", f"0..{nonces}", "--fuel", str(FUEL), "--jobs", str(len(cores)),
                   "--out", out, *extra]
        wall, cpu, result = timed(pinned(cores, command))
        if result.returncode != 0:
            sys.exit(f"{' '.join(command)} failed")
        return {"rate": nonces / wall, "cpu_rate": nonces / cpu}


def loop_rate(loop, module, n, nonces, core):
    _, _, result = timed(pinned([core], [loop, module, ZERO_SEED, track(n), f"0..{nonces}",
                                         str(FUEL)]), check=True)
    figures = json.loads(result.stdout)
    return {"rate": figures["solves_per_second"], "calls": figures["calls_per_second"]}


def median_wall(command, count, core):
    walls = []
    for _ in range(count):
        start = time.monotonic()
        subprocess.run(pinned([core], command), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        walls.append(time.monotonic() - start)
    return statistics.median(walls)


def setup_seconds(phases, core):
    _, _, result = timed(pinned([core], [phases, "1000000"]), check=True)
    return json.loads(result.stdout)["setup_seconds"]


def peer_rates(build, peer, files, cores, timeout):
    """Solves per second of one zel-run batch over the files and of one peer
    process per file, with 1 and len(cores) at once."""
    rates = {}
    for jobs in (1, len(cores)):
        use = cores[:jobs]
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "runs.jsonl")
            wall, _, _ = timed(pinned(use, [build["runner"], "batch", "--fuel", str(FUEL),
                                            "--jobs", str(jobs), "--timeout", str(timeout),
                                            "--out", out] + files))
            with open(out) as lines:
                solved = sum(json.loads(line)["outcome"] == "solved" for line in lines)
            rates[f"ours_{jobs}"] = (solved, wall)

        def one(i_file):
            i, file = i_file
            try:
                result = subprocess.run(pinned([use[i % jobs]], [peer, file]),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        timeout=timeout)
                return result.returncode == 10
            except subprocess.TimeoutExpired:
                return False

        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            solved = sum(pool.map(one, enumerate(files)))
        rates[f"peer_{jobs}"] = (solved, time.monotonic() - start)
    return rates


def span(values, digits=0):
    low, high = min(values), max(values)
    text = f"{low:.{digits}f}"
    return text if f"{high:.{digits}f}" == text else f"{text}-{high:.{digits}f}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_build = os.path.join(os.path.dirname(here), "build", "native")
    cores = sorted(os.sched_getaffinity(0))
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="*", default=[f"now={default_build}"],
                        help="LABEL=BUILD_DIR[,--fresh-worker], in the order of the tables "
                             "(default now=build/native); with the option its batches take it")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--nonces", type=int, default=300, help="runs of a batch at n = 10^3")
    parser.add_argument("--large-nonces", type=int, default=60,
                        help="runs of a batch at n = 10^4 (0: none)")
    parser.add_argument("--core", type=int, default=cores[-1], help="the core of one-core figures")
    parser.add_argument("--cores", type=int, default=len(cores),
                        help="the cores of all-cores figures (the first K allowed)")
    parser.add_argument("--starts", type=int, default=100, help="processes per start figure")
    parser.add_argument("--setup", action="store_true", help="time the set-up at n = 10^6")
    parser.add_argument("--peer", action="append", default=[],
                        help="another solver for the start and peer-batch figures (e.g. minisat)")
    parser.add_argument("--peer-files", type=int, default=0,
                        help="instances of the peer batch at n = 10^3 (0: none)")
    parser.add_argument("--peer-timeout", type=float, default=10)
    args = parser.parse_args()

    builds = []
    for spec in args.builds:
        label, _, rest = spec.partition("=")
        folder, *options = rest.split(",")
        build = {"label": label, "runner": os.path.join(folder, "host", "zel-run"),
                 "options": options,
                 "module": os.path.join(folder, "zel-binary", "libvantrel.so"),
                 "loop": os.path.join(folder, "bench", "solve_loop"),
                 "phases": os.path.join(folder, "bench", "host_cost_phases")}
        builds.append(build)
    loop = next((b["loop"] for b in builds if os.path.exists(b["loop"])), None)
    all_cores = cores[:args.cores]
    peers = [shutil.which(p) or p for p in args.peer]
    sizes = [(1000, args.nonces)] + ([(10000, args.large_nonces)] if args.large_nonces else [])

    work = tempfile.mkdtemp()
    one_variable = os.path.join(work, "one.cnf")
    with open(one_variable, "w") as file:
        file.write("p cnf 1 1\n1 0\n")
    peer_files = []
    for i in range(args.peer_files):
        path = os.path.join(work, f"peer{i}.cnf")
        subprocess.run([builds[0]["runner"], "generate", "--seed", f"{i + 1:064x}", "--track",
                        track(1000), "--out", path], check=True)
        peer_files.append(path)

    figures = {b["label"]: {} for b in builds}
    others = {}

    def note(table, key, value):
        table.setdefault(key, []).append(value)

    for round_number in range(args.rounds):
        order = builds if round_number % 2 == 0 else builds[::-1]
        for build in order:
            mine = figures[build["label"]]
            for n, nonces in sizes:
                one = batch_rate(build, n, nonces, [args.core], build["options"])
                note(mine, f"batch1_{n}", one["rate"])
                note(mine, f"batch1_cpu_{n}", one["cpu_rate"])
                many = batch_rate(build, n, nonces, all_cores, build["options"])
                note(mine, f"batchK_{n}", many["rate"])
                note(mine, f"batchK_cpu_{n}", many["cpu_rate"])
                note(mine, f"scaling_{n}", many["rate"] / (len(all_cores) * one["rate"]))
                if loop:
                    looped = loop_rate(loop, build["module"], n, nonces, args.core)
                    note(mine, f"loop_{n}", looped["rate"])
                    note(mine, f"to_loop_{n}", one["rate"] / looped["rate"])
            note(mine, "version", median_wall([build["runner"], "--version"], args.starts,
                                              args.core) * 1000)
            note(mine, "solve1", median_wall([build["runner"], "solve", one_variable],
                                             args.starts, args.core) * 1000)
            if args.setup and os.path.exists(build["phases"]):
                note(mine, "setup", setup_seconds(build["phases"], args.core))
            if peer_files and peers:
                for key, (solved, wall) in peer_rates(build, peers[0], peer_files, all_cores,
                                                      args.peer_timeout).items():
                    note(mine, f"peerbatch_{key}", solved / wall)
        note(others, "true", median_wall(["/bin/true"], args.starts, args.core) * 1000)
        for peer in peers:
            note(others, f"start {os.path.basename(peer)}",
                 median_wall([peer, one_variable], args.starts, args.core) * 1000)
        sys.stderr.write(f"round {round_number + 1} of {args.rounds}\n")

    rows = [("batch --jobs 1, n = 10^3: solves/s", "batch1_1000", 0),
            ("  the same per CPU second", "batch1_cpu_1000", 0),
            ("in-process loop, n = 10^3: solves/s", "loop_1000", 0),
            ("batch --jobs 1 / loop, n = 10^3", "to_loop_1000", 2),
            (f"batch --jobs {len(all_cores)}, n = 10^3: solves/s", "batchK_1000", 0),
            ("  the same per CPU second", "batchK_cpu_1000", 0),
            (f"  / ({len(all_cores)} x --jobs 1)", "scaling_1000", 2),
            ("batch --jobs 1, n = 10^4: solves/s", "batch1_10000", 1),
            ("  the same per CPU second", "batch1_cpu_10000", 1),
            ("in-process loop, n = 10^4: solves/s", "loop_10000", 1),
            ("batch --jobs 1 / loop, n = 10^4", "to_loop_10000", 2),
            (f"batch --jobs {len(all_cores)}, n = 10^4: solves/s", "batchK_10000", 1),
            ("  the same per CPU second", "batchK_cpu_10000", 1),
            (f"  / ({len(all_cores)} x --jobs 1)", "scaling_10000", 2),
            ("zel-run --version: ms", "version", 2),
            ("zel-run solve, n = 1: ms", "solve1", 2),
            ("set-up at n = 10^6: s", "setup", 2),
            ("batch of the peer files, 1 job: solves/s", "peerbatch_ours_1", 2),
            (f"batch of the peer files, {len(all_cores)} jobs: solves/s",
             f"peerbatch_ours_{len(all_cores)}", 2),
            ("peer processes, 1 at once: solves/s", "peerbatch_peer_1", 3),
            (f"peer processes, {len(all_cores)} at once: solves/s",
             f"peerbatch_peer_{len(all_cores)}", 3)]
    print(f"Rounds: {args.rounds}; one core: {args.core}; all cores: {len(all_cores)}\n")
    print("| figure | " + " | ".join(b["label"] for b in builds) + " |")
    print("|---|" + "---|" * len(builds))
    for name, key, digits in rows:
        if any(key in figures[b["label"]] for b in builds):
            print(f"| {name} | " + " | ".join(
                span(figures[b["label"]][key], digits) if key in figures[b["label"]] else "-"
                for b in builds) + " |")
    print()
    for name, values in others.items():
        print(f"- {name}: {span(values, 2)} ms")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
