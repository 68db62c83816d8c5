#!/usr/bin/env python3
"""Our module against CaDiCaL and MiniSat on the same generated instances.

For every size n, ratio and seed, zel-run generate writes the instance as
DIMACS; each solver then runs on that file in its own process, killed at the
time limit. Our module runs twice, metered (the shipped module) and
unmetered, through bench/solver_runs; on the instances it solves, the solver
library counts the search's steps, which gives steps per second and fuel per
step of the same runs. Answers are checked: our assignments by the driver,
the other solvers' models by `solver_runs check` (their unsatisfiability
claims are taken as they are).

Sizes run in increasing order; CaDiCaL or MiniSat, once it exceeds the limit
on every seed of a size and ratio, is not run on the larger sizes of that
ratio (counted as unsolved). Our module always runs: it cannot prove
unsatisfiability, so at small sizes near the threshold it may time out on
every seed and still solve larger satisfiable instances.

Writes into --out: runs.jsonl (one line per run), solvers.md and speed.md
(markdown tables), solvers.png (gnuplot), generator.txt (the generator's
benchmark) and machine.txt.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import platform
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOLVERS = ["ours-metered", "ours-unmetered", "cadical", "minisat"]
OURS = {"ours-metered": "libvantrel.so", "ours-unmetered": "libvantrel_unmetered.so"}


def instance_seed(k):
    """The 32-byte seed of seed number k, as 64 hexadecimal digits."""
    return hashlib.sha256(f"zel bench seed {k}".encode()).hexdigest()


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/native", help="the native build directory")
    parser.add_argument("--out", default="bench/results", help="where the results go")
    parser.add_argument("--work", default=None, help="instances and models (default BUILD/bench-work)")
    parser.add_argument("--sizes", default="1000,10000,100000,1000000")
    parser.add_argument("--ratios", default="4.0,4.2")
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--time-limit", type=float, default=200.0, help="seconds per run")
    parser.add_argument("--jobs", type=int, default=8, help="runs at once")
    parser.add_argument("--solvers", default=",".join(SOLVERS))
    parser.add_argument("--no-generator", action="store_true", help="skip the generator benchmark")
    return parser.parse_args()


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build).resolve()
        self.out = Path(args.out)
        self.work = Path(args.work) if args.work else self.build / "bench-work"
        self.driver = self.build / "bench" / "solver_runs"
        self.zel_run = self.build / "host" / "zel-run"
        self.out.mkdir(parents=True, exist_ok=True)
        self.work.mkdir(parents=True, exist_ok=True)

    def generate(self, n, ratio, k):
        path = self.work / f"n{n}-r{ratio}-s{k}.cnf"
        permille = round(ratio * 1000)
        track = f"num_variables={n},clauses_to_variables_permille={permille}"
        subprocess.run([self.zel_run, "generate", "--seed", instance_seed(k), "--track", track,
                        "--out", path], check=True)
        return path

    def command(self, solver, cnf, model):
        if solver in OURS:
            return [self.driver, "solve", self.build / "zel-binary" / OURS[solver], cnf]
        if solver == "cadical":
            return ["cadical", "-q", cnf]
        return ["minisat", "-verb=0", cnf, model]

    def timed(self, command, stdout):
        """Runs a command to its end or to the time limit; (status, seconds)."""
        start = time.monotonic()
        try:
            done = subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE,
                                  timeout=self.args.time_limit)
            return done.returncode, time.monotonic() - start, done.stderr.decode()
        except subprocess.TimeoutExpired:
            return None, time.monotonic() - start, ""

    def run(self, solver, n, ratio, k, cnf):
        model = self.work / f"{cnf.stem}.{solver}.out"
        record = {"solver": solver, "n": n, "ratio": ratio, "seed": k}
        # MiniSat writes its model into the file it is given; the others print it.
        with open(model, "wb") as out:
            stdout = subprocess.DEVNULL if solver == "minisat" else out
            status, seconds, errors = self.timed(self.command(solver, cnf, model), stdout)
        if status is None:
            return {**record, "outcome": "timeout", "seconds": self.args.time_limit}
        if solver in OURS:
            if status != 0:
                return {**record, "outcome": "error", "message": errors.strip()}
            report = json.loads(model.read_text())
            record.update(report)
            record["seconds"] = report["read_seconds"] + report["solve_seconds"]
            if report["outcome"] == "solved":
                record["outcome"] = "sat" if report["verified"] else "wrong"
            return record
        record["seconds"] = seconds
        if status == 20:
            return {**record, "outcome": "unsat"}
        if status != 10:
            return {**record, "outcome": "error", "message": f"exit status {status}"}
        check = subprocess.run([self.driver, "check", cnf, model], stdout=subprocess.PIPE)
        return {**record, "outcome": "sat" if check.returncode == 0 else "wrong"}

    def count_steps(self, n, ratio, k, cnf):
        record = {"solver": "steps", "n": n, "ratio": ratio, "seed": k}
        done = subprocess.run([self.driver, "steps", cnf], stdout=subprocess.PIPE, check=True,
                              timeout=4 * self.args.time_limit)
        return {**record, **json.loads(done.stdout)}


def run_all(bench, solvers, sizes, ratios):
    args = bench.args
    records = []
    alive = {(solver, ratio) for solver in solvers for ratio in ratios}
    complete = [solver for solver in solvers if solver not in OURS]
    log = open(bench.out / "runs.jsonl", "w")

    def keep(record):
        records.append(record)
        log.write(json.dumps(record) + "\n")
        log.flush()
        print(f"  {record['solver']:15} n={record['n']:<8} ratio={record['ratio']} "
              f"seed={record['seed']}: {record.get('outcome', '')} "
              f"{record.get('seconds', record.get('search_seconds', 0)):.2f} s", file=sys.stderr)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for n in sizes:
            print(f"n = {n}", file=sys.stderr)
            cnfs = {(ratio, k): bench.generate(n, ratio, k)
                    for ratio in ratios for k in range(args.seeds)}
            runs = [pool.submit(bench.run, solver, n, ratio, k, cnfs[ratio, k])
                    for (solver, ratio) in sorted(alive) for k in range(args.seeds)]
            level = [future.result() for future in runs]
            for record in level:
                keep(record)
            solved_by_ours = {(r["ratio"], r["seed"]) for r in level
                              if r["solver"] in OURS and r["outcome"] == "sat"}
            steps = [pool.submit(bench.count_steps, n, ratio, k, cnfs[ratio, k])
                     for (ratio, k) in sorted(solved_by_ours)]
            for future in steps:
                keep(future.result())
            for solver, ratio in [(s, r) for s, r in alive if s in complete]:
                cell = [r for r in level if r["solver"] == solver and r["ratio"] == ratio]
                if all(r["outcome"] == "timeout" for r in cell):
                    alive.discard((solver, ratio))
            for path in cnfs.values():
                path.unlink()
            for path in bench.work.glob("*.out"):
                path.unlink()
    log.close()
    return records


def cell_of(records, solver, n, ratio):
    return [r for r in records if r["solver"] == solver and r["n"] == n and r["ratio"] == ratio]


def median_seconds(cell, seeds):
    """Median over all seeds, a run that is unsolved or not run counting as
    infinitely long; None when more than half are unsolved."""
    times = [r["seconds"] for r in cell if r["outcome"] in ("sat", "unsat")]
    times += [float("inf")] * (seeds - len(times))
    middle = statistics.median(times)
    return None if middle == float("inf") else middle


def format_seconds(seconds):
    if seconds >= 100:
        return f"{seconds:.0f}"
    if seconds >= 1:
        return f"{seconds:.1f}"
    return f"{seconds:.3f}"


def solvers_table(records, solvers, sizes, ratios, seeds, limit):
    head = "| n | ratio | " + " | ".join(solvers) + " |"
    lines = [head, "|---" * (len(solvers) + 2) + "|"]
    for ratio in ratios:
        for n in sizes:
            cells = []
            for solver in solvers:
                cell = cell_of(records, solver, n, ratio)
                sat = sum(r["outcome"] == "sat" for r in cell)
                unsat = sum(r["outcome"] == "unsat" for r in cell)
                wrong = sum(r["outcome"] in ("wrong", "error") for r in cell)
                median = median_seconds(cell, seeds)
                text = f"{sat + unsat}/{seeds}"
                if unsat:
                    text += f" ({unsat} unsat)"
                if wrong:
                    text += f" **{wrong} wrong or failed**"
                text += ", " + (f"{format_seconds(median)} s" if median is not None
                                else f"> {limit:.0f} s" if cell else "not run")
                cells.append(text)
            lines.append(f"| {n} | {ratio} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def fitted_fuel_per_step(points):
    """Least-squares slope and intercept of fuel over steps."""
    if len(points) < 2 or len({s for s, _ in points}) < 2:
        return None
    mean_s = statistics.fmean(s for s, _ in points)
    mean_f = statistics.fmean(f for _, f in points)
    slope = (sum((s - mean_s) * (f - mean_f) for s, f in points)
             / sum((s - mean_s) ** 2 for s, _ in points))
    return slope, mean_f - slope * mean_s


def speed_table(records, sizes, ratios):
    lines = ["| n | ratio | runs | steps (median) | steps/s, metered module "
             "| steps/s, unmetered module | steps/s, search alone | fuel/step, whole solve "
             "| fuel/step, fit |",
             "|---" * 9 + "|"]
    for ratio in ratios:
        for n in sizes:
            steps = {r["seed"]: r for r in cell_of(records, "steps", n, ratio) if r["steps"] > 0}
            metered = {r["seed"]: r for r in cell_of(records, "ours-metered", n, ratio)
                       if r["outcome"] == "sat"}
            unmetered = {r["seed"]: r for r in cell_of(records, "ours-unmetered", n, ratio)
                         if r["outcome"] == "sat"}
            seeds = sorted(set(steps) & set(metered) & set(unmetered))
            if not seeds:
                continue
            rate = lambda runs, k: steps[k]["steps"] / runs[k]["solve_seconds"]
            search_rate = [steps[k]["steps"] / steps[k]["search_seconds"] for k in seeds]
            fuel = [(steps[k]["steps"], metered[k]["fuel_used"]) for k in seeds]
            fit = fitted_fuel_per_step(fuel)
            lines.append(
                f"| {n} | {ratio} | {len(seeds)} "
                f"| {statistics.median(steps[k]['steps'] for k in seeds):,.0f} "
                f"| {statistics.median(rate(metered, k) for k in seeds) / 1e6:.2f} M "
                f"| {statistics.median(rate(unmetered, k) for k in seeds) / 1e6:.2f} M "
                f"| {statistics.median(search_rate) / 1e6:.2f} M "
                f"| {statistics.median(f / s for s, f in fuel):.0f} "
                f"| {f'{fit[0]:.0f}' if fit else '-'} |")
    return "\n".join(lines) + "\n"


def plot(records, solvers, sizes, ratios, seeds, limit, out):
    """Median seconds over n, one panel per ratio; a solver keeps its colour
    in every panel, and a median beyond the limit is not drawn."""
    script = [
        "set terminal pngcairo size 1200,480 font ',11'",
        f"set output '{out / 'solvers.png'}'",
        f"set multiplot layout 1,{len(ratios)}",
        "set logscale xy", "set format x '10^{%L}'", "set grid",
        f"set xrange [{min(sizes) / 2}:{max(sizes) * 2}]",
        "set xlabel 'variables n'", "set ylabel 'median seconds'",
        f"set yrange [1e-3:{limit * 3}]", "set key top left",
    ]
    data = []
    for i, ratio in enumerate(ratios):
        script.append(f"set title 'ratio {ratio}: {seeds} seeds, limit {limit:.0f} s'")
        curves = [f"{limit} with lines dt 2 lc 'gray' title 'time limit'"]
        for j, solver in enumerate(solvers):
            points = [(n, median_seconds(cell_of(records, solver, n, ratio), seeds))
                      for n in sizes]
            points = [(n, max(m, 1e-3)) for n, m in points if m is not None]
            if not points:
                continue
            path = out / f"solvers-{i}-{j}.dat"
            path.write_text("".join(f"{n} {m}\n" for n, m in points))
            data.append(path)
            curves.append(f"'{path}' with linespoints lt {j + 1} lw 2 title '{solver}'")
        script.append("plot " + ", ".join(curves))
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script).encode(), check=True)
    for path in data:
        path.unlink()


def describe_machine(out):
    def output(*command):
        try:
            return subprocess.run(command, stdout=subprocess.PIPE, text=True).stdout.strip()
        except OSError:
            return "?"
    cpu = [line.split(":", 1)[1].strip() for line in output("lscpu").splitlines()
           if line.startswith("Model name")]
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    text = (f"{cpu[0] if cpu else platform.processor()}, {os.cpu_count()} cores, "
            f"{memory:.0f} GiB, Linux {platform.release()}\n"
            f"cadical {output('dpkg-query', '-W', '-f=${Version}', 'cadical')}, "
            f"minisat {output('dpkg-query', '-W', '-f=${Version}', 'minisat')}, "
            f"{output('clang-16', '--version').splitlines()[0]}\n")
    (out / "machine.txt").write_text(text)
    return text


def generator_benchmark(bench):
    done = subprocess.run([bench.build / "bench" / "generate_instance_bench"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    (bench.out / "generator.txt").write_text(done.stdout)
    return done.stdout


def disagreements(records):
    """Instances that one solver satisfied (checked) and another called
    unsatisfiable."""
    outcomes = {}
    for r in records:
        outcomes.setdefault((r["n"], r["ratio"], r["seed"]), set()).add(r.get("outcome"))
    return [{"n": n, "ratio": ratio, "seed": k, "outcome": "disagreement"}
            for (n, ratio, k), seen in outcomes.items() if {"sat", "unsat"} <= seen]


def main():
    args = parse_arguments()
    bench = Bench(args)
    solvers = args.solvers.split(",")
    sizes = [int(n) for n in args.sizes.split(",")]
    ratios = [float(r) for r in args.ratios.split(",")]
    print(describe_machine(bench.out), file=sys.stderr)
    records = run_all(bench, solvers, sizes, ratios)
    table = solvers_table(records, solvers, sizes, ratios, args.seeds, args.time_limit)
    speed = speed_table(records, sizes, ratios)
    (bench.out / "solvers.md").write_text(table)
    (bench.out / "speed.md").write_text(speed)
    plot(records, solvers, sizes, ratios, args.seeds, args.time_limit, bench.out)
    print(table + "\n" + speed)
    if not args.no_generator:
        print(generator_benchmark(bench))
    failures = [r for r in records if r.get("outcome") in ("wrong", "error")]
    failures += disagreements(records)
    for record in failures:
        print(f"FAILED: {json.dumps(record)}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
