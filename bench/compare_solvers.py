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

Sets of DIMACS files (--dimacs-dir, e.g. the SATLIB sets in
tests/data/satlib) run the same way, every solver on every file; the peers
get a copy cut at a line "%" (the SATLIB files end with "%", "0"), which
they would otherwise reject or read as an empty clause.

Writes into --out (default BUILD/bench-results, never over a file that git
tracks): runs.jsonl (one line per run), solvers.md, speed.md and files.md
(markdown tables), solvers.png (median seconds over n), cactus.png
(instances solved within a time, one panel per ratio and per file set),
generator.txt (the generator's benchmark) and machine.txt.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import platform
import re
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
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/native",
                        help="the native build directory (its zel-run, modules and bench/solver_runs; "
                             "default build/native)")
    parser.add_argument("--out", default=None,
                        help="where the results go (default BUILD/bench-results)")
    parser.add_argument("--work", default=None,
                        help="instances and models while they run (default BUILD/bench-work)")
    parser.add_argument("--sizes", default="1000,10000,100000,1000000",
                        help="numbers of variables of the generated instances, comma-separated; "
                             "'' for none (default 1000,10000,100000,1000000)")
    parser.add_argument("--ratios", default="4.0,4.2",
                        help="clause-to-variable ratios of the generated instances, comma-separated "
                             "(default 4.0,4.2)")
    parser.add_argument("--seeds", type=int, default=5,
                        help="generated instances per size and ratio (default 5)")
    parser.add_argument("--dimacs-dir", action="append", default=[], metavar="DIR",
                        help="a set of DIMACS files (*.cnf) to run as well; may be repeated")
    parser.add_argument("--files-per-set", type=int, default=0, metavar="N",
                        help="run only the first N files of each --dimacs-dir, in the order of their "
                             "numbers (default 0: all)")
    parser.add_argument("--time-limit", type=float, default=200.0, metavar="SECONDS",
                        help="the limit of one run; a run past it is killed and counted unsolved "
                             "(default 200)")
    parser.add_argument("--jobs", type=int, default=8, help="runs at once (default 8)")
    parser.add_argument("--solvers", default=",".join(SOLVERS),
                        help="the solvers to run, comma-separated, from: " + ", ".join(SOLVERS)
                             + " (default all)")
    parser.add_argument("--no-generator", action="store_true",
                        help="skip the generator benchmark")
    args = parser.parse_args()
    unknown = [name for name in args.solvers.split(",") if name not in SOLVERS]
    if unknown:
        parser.error(f"unknown solver {unknown[0]!r}; choose from {', '.join(SOLVERS)}")
    if args.seeds < 1 or args.jobs < 1 or args.files_per_set < 0:
        parser.error("--seeds and --jobs take a positive number, --files-per-set one >= 0")
    if not args.time_limit > 0 or args.time_limit == float("inf"):
        parser.error("--time-limit takes a positive, finite number of seconds")
    for folder in args.dimacs_dir:
        if not Path(folder).is_dir():
            parser.error(f"--dimacs-dir {folder}: not a folder")
    args.dimacs_dir.sort(key=lambda folder: natural_key(Path(folder).resolve()))
    return args


def tracked_by_git(path):
    """Whether git tracks the file (outside a checkout: no)."""
    try:
        done = subprocess.run(["git", "-C", str(path.parent), "ls-files", "--error-unmatch",
                               "--", path.name], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    except OSError:
        return False
    return done.returncode == 0


OUTPUTS = ["runs.jsonl", "solvers.md", "speed.md", "files.md", "solvers.png", "cactus.png",
           "generator.txt", "machine.txt"]


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build).resolve()
        self.out = Path(args.out) if args.out else self.build / "bench-results"
        self.work = Path(args.work) if args.work else self.build / "bench-work"
        tracked = [name for name in OUTPUTS if tracked_by_git(self.out.resolve() / name)]
        if tracked:
            sys.exit(f"compare_solvers: {self.out / tracked[0]} is tracked by git; "
                     "choose another --out")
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

    def run(self, solver, key, cnf):
        """One solver on one instance; key names the instance in the record."""
        model = self.work / f"{cnf.stem}.{solver}.out"
        record = {"solver": solver, **key}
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

    def count_steps(self, key, cnf):
        record = {"solver": "steps", **key}
        done = subprocess.run([self.driver, "steps", cnf], stdout=subprocess.PIPE, check=True,
                              timeout=4 * self.args.time_limit)
        return {**record, **json.loads(done.stdout)}


class Log:
    """The records of a benchmark, each appended to runs.jsonl as it ends."""

    def __init__(self, path):
        self.records = []
        self.file = open(path, "w")

    def keep(self, record):
        self.records.append(record)
        self.file.write(json.dumps(record) + "\n")
        self.file.flush()
        where = (f"{record['set']}/{record['file']}" if "file" in record
                 else f"n={record['n']:<8} ratio={record['ratio']} seed={record['seed']}")
        print(f"  {record['solver']:15} {where}: {record.get('outcome', '')} "
              f"{record.get('seconds', record.get('search_seconds', 0)):.2f} s", file=sys.stderr)


def run_generated(bench, pool, log, solvers, sizes, ratios):
    args = bench.args
    alive = {(solver, ratio) for solver in solvers for ratio in ratios}
    complete = [solver for solver in solvers if solver not in OURS]
    for n in sizes:
        print(f"n = {n}", file=sys.stderr)
        keys = {(ratio, k): {"n": n, "ratio": ratio, "seed": k}
                for ratio in ratios for k in range(args.seeds)}
        cnfs = {(ratio, k): bench.generate(n, ratio, k) for (ratio, k) in keys}
        runs = [pool.submit(bench.run, solver, keys[ratio, k], cnfs[ratio, k])
                for (solver, ratio) in sorted(alive) for k in range(args.seeds)]
        level = [future.result() for future in runs]
        for record in level:
            log.keep(record)
        solved_by_ours = {(r["ratio"], r["seed"]) for r in level
                          if r["solver"] in OURS and r["outcome"] == "sat"}
        steps = [pool.submit(bench.count_steps, keys[ratio, k], cnfs[ratio, k])
                 for (ratio, k) in sorted(solved_by_ours)]
        for future in steps:
            log.keep(future.result())
        for solver, ratio in [(s, r) for s, r in alive if s in complete]:
            cell = [r for r in level if r["solver"] == solver and r["ratio"] == ratio]
            if all(r["outcome"] == "timeout" for r in cell):
                alive.discard((solver, ratio))
        remove_instances(bench, cnfs.values())


def natural_key(path):
    """File names with their numbers compared as numbers (uf20-010 after uf20-09)."""
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", path.name)]


def set_files(folder, limit):
    files = sorted(Path(folder).glob("*.cnf"), key=natural_key)
    return files[:limit] if limit else files


def cut_at_percent(source, target):
    """A copy of a DIMACS file up to a line "%", which ends the formula of
    the SATLIB files and which other readers reject."""
    with open(source, "rb") as lines, open(target, "wb") as out:
        for line in lines:
            if line.strip() == b"%":
                break
            out.write(line)


def run_files(bench, pool, log, solvers, folders):
    for folder in folders:
        name = Path(folder).resolve().name
        files = set_files(folder, bench.args.files_per_set)
        print(f"{name}: {len(files)} files", file=sys.stderr)
        cnfs = {}
        for path in files:
            cnfs[path.name] = bench.work / f"{name}--{path.name}"
            cut_at_percent(path, cnfs[path.name])
        runs = [pool.submit(bench.run, solver, {"set": name, "file": file}, cnf)
                for solver in solvers for file, cnf in cnfs.items()]
        for future in runs:
            log.keep(future.result())
        remove_instances(bench, cnfs.values())


def remove_instances(bench, paths):
    for path in paths:
        path.unlink()
    for path in bench.work.glob("*.out"):
        path.unlink()


def cell_of(records, solver, n, ratio):
    return [r for r in records
            if r["solver"] == solver and r.get("n") == n and r.get("ratio") == ratio]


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


def plot_label(text):
    """Text for a gnuplot string: only characters that cannot end the
    string or start an escape."""
    return re.sub(r"[^A-Za-z0-9 ._,=()+-]", "_", text)


def run_gnuplot(script, out):
    """Runs a gnuplot script in the results folder; the script names its
    files relative to that folder, so no outside path is written into it."""
    subprocess.run(["gnuplot"], input="\n".join(script).encode(), cwd=out, check=True)


def plot(records, solvers, sizes, ratios, seeds, limit, out):
    """Median seconds over n, one panel per ratio; a solver keeps its colour
    in every panel, and a median beyond the limit is not drawn."""
    script = [
        "set terminal pngcairo size 1200,480 font ',11'",
        "set output 'solvers.png'",
        f"set multiplot layout 1,{len(ratios)}",
        "set logscale xy", "set format x '10^{%L}'", "set format y '10^{%L}'", "set grid",
        f"set xrange [{min(sizes) / 2}:{max(sizes) * 2}]",
        "set xlabel 'variables n'", "set ylabel 'median seconds'",
        f"set yrange [1e-3:{limit * 3}]", "set key top left",
    ]
    data = []
    for i, ratio in enumerate(ratios):
        script.append(f"set title 'ratio {ratio}: {seeds} seeds, limit {limit:g} s'")
        curves = [f"{limit} with lines dt 2 lc 'gray' title 'time limit'"]
        for j, solver in enumerate(solvers):
            points = [(n, median_seconds(cell_of(records, solver, n, ratio), seeds))
                      for n in sizes]
            points = [(n, max(m, 1e-3)) for n, m in points if m is not None]
            if not points:
                continue
            name = f"solvers-{i}-{j}.dat"
            (out / name).write_text("".join(f"{n} {m}\n" for n, m in points))
            data.append(out / name)
            curves.append(f"'{name}' with linespoints lt {j + 1} lw 2 title '{solver}'")
        script.append("plot " + ", ".join(curves))
    script.append("unset multiplot")
    run_gnuplot(script, out)
    for path in data:
        path.unlink()


def nearest_rank(times, share):
    """The time within which share of the runs ended solved (rank
    ceil(share * runs)), unsolved runs counting as infinitely long."""
    rank = max(1, -(-int(share * 1000) * len(times) // 1000))
    return rank, sorted(times)[rank - 1]


def cactus_groups(records, ratios, folders):
    """(title, runs of that group) for each ratio and each file set."""
    groups = []
    for ratio in ratios:
        runs = [r for r in records if r.get("ratio") == ratio and r["solver"] in SOLVERS]
        if runs:
            sizes = sorted({r["n"] for r in runs})
            groups.append((f"generated, ratio {ratio}, n = {sizes[0]}..{sizes[-1]}", runs))
    for folder in folders:
        name = Path(folder).resolve().name
        runs = [r for r in records if r.get("set") == name and r["solver"] in SOLVERS]
        if runs:
            groups.append((name, runs))
    return groups


def cactus(records, solvers, ratios, folders, limit, out):
    """Instances solved within a time, one line per solver and one panel per
    ratio and file set: runs that hit the limit (or were not run) are
    counted as instances and never reach the curve. Median and 90th
    percentile are marked where they are finite."""
    groups = cactus_groups(records, ratios, folders)
    if not groups:
        return
    columns = min(len(groups), 3)
    rows = -(-len(groups) // columns)
    script = [
        f"set terminal pngcairo size {480 * columns},{420 * rows} font ',10'",
        "set output 'cactus.png'",
        f"set multiplot layout {rows},{columns}",
        "set logscale y", "set format y '10^{%L}'", "set grid", "set key top left",
        "set xlabel 'instances solved'", "set ylabel 'seconds'",
        f"set yrange [1e-3:{limit * 3}]",
    ]
    data = []
    for i, (title, runs) in enumerate(groups):
        instances = len({json.dumps({k: r.get(k) for k in ("n", "seed", "file")})
                         for r in runs})
        script += [f"set title '{plot_label(title)}: {instances} instances, "
                   f"limit {limit:g} s'", "unset label", f"set xrange [0:{instances + 1}]"]
        curves = [f"{limit} with lines dt 2 lc 'gray' title 'time limit {limit:g} s'"]
        for j, solver in enumerate(solvers):
            mine = [r for r in runs if r["solver"] == solver]
            solved = sorted(max(r["seconds"], 1e-3) for r in mine
                            if r["outcome"] in ("sat", "unsat"))
            title = f"{solver}: {len(solved)} of {instances}"
            if not solved:
                # In the key all the same: a solver that solved nothing.
                curves.append(f"1/0 with lines lt {j + 1} lw 2 title '{title}'")
                continue
            name = f"cactus-{i}-{j}.dat"
            (out / name).write_text("".join(f"{k + 1} {t}\n" for k, t in enumerate(solved)))
            data.append(out / name)
            curves.append(f"'{name}' with steps lt {j + 1} lw 2 title '{title}'")
            times = solved + [float("inf")] * (instances - len(solved))
            for label, share in (("median", 0.5), ("p90", 0.9)):
                rank, seconds = nearest_rank(times, share)
                if seconds != float("inf"):
                    script.append(f"set label '{label} {format_seconds(seconds)} s' "
                                  f"at {rank},{seconds} point pt 7 lc {j + 1} offset 0.5,-0.7 "
                                  "font ',8'")
        script.append("plot " + ", ".join(curves))
    script.append("unset multiplot")
    run_gnuplot(script, out)
    for path in data:
        path.unlink()


def files_table(records, solvers, folders):
    """Per file set and solver: instances solved, median and 90th percentile
    seconds (unsolved runs counting as infinitely long)."""
    lines = ["| set | files | " + " | ".join(solvers) + " |", "|---" * (len(solvers) + 2) + "|"]
    for folder in folders:
        name = Path(folder).resolve().name
        runs = [r for r in records if r.get("set") == name]
        files = len({r["file"] for r in runs})
        cells = []
        for solver in solvers:
            mine = [r for r in runs if r["solver"] == solver]
            solved = [r["seconds"] for r in mine if r["outcome"] in ("sat", "unsat")]
            wrong = sum(r["outcome"] in ("wrong", "error") for r in mine)
            times = solved + [float("inf")] * (files - len(solved))
            text = f"{len(solved)}/{files}"
            if wrong:
                text += f" **{wrong} wrong or failed**"
            for label, share in (("median", 0.5), ("p90", 0.9)):
                seconds = nearest_rank(times, share)[1] if times else float("inf")
                text += f", {label} " + (f"{format_seconds(seconds)} s"
                                         if seconds != float("inf") else "-")
            cells.append(text)
        lines.append(f"| {name} | {files} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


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


INSTANCE_FIELDS = ("n", "ratio", "seed", "set", "file")


def disagreements(records):
    """Instances that one solver satisfied (checked) and another called
    unsatisfiable."""
    outcomes = {}
    for r in records:
        key = tuple(r.get(field) for field in INSTANCE_FIELDS)
        outcomes.setdefault(key, set()).add(r.get("outcome"))
    return [{**{f: v for f, v in zip(INSTANCE_FIELDS, key) if v is not None},
             "outcome": "disagreement"}
            for key, seen in outcomes.items() if {"sat", "unsat"} <= seen]


def number_list(text, kind):
    return [kind(item) for item in text.split(",") if item.strip()]


def main():
    args = parse_arguments()
    bench = Bench(args)
    solvers = args.solvers.split(",")
    sizes = number_list(args.sizes, int)
    ratios = number_list(args.ratios, float) if sizes else []
    print(describe_machine(bench.out), file=sys.stderr)
    log = Log(bench.out / "runs.jsonl")
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        run_generated(bench, pool, log, solvers, sizes, ratios)
        run_files(bench, pool, log, solvers, args.dimacs_dir)
    records = log.records
    report = ""
    if sizes:
        report += solvers_table(records, solvers, sizes, ratios, args.seeds, args.time_limit)
        report += "\n" + speed_table(records, sizes, ratios)
        (bench.out / "solvers.md").write_text(
            solvers_table(records, solvers, sizes, ratios, args.seeds, args.time_limit))
        (bench.out / "speed.md").write_text(speed_table(records, sizes, ratios))
        plot(records, solvers, sizes, ratios, args.seeds, args.time_limit, bench.out)
    if args.dimacs_dir:
        files = files_table(records, solvers, args.dimacs_dir)
        (bench.out / "files.md").write_text(files)
        report += "\n" + files
    cactus(records, solvers, ratios, args.dimacs_dir, args.time_limit, bench.out)
    print(report)
    print(f"results in {bench.out}", file=sys.stderr)
    if not args.no_generator:
        print(generator_benchmark(bench))
    failures = [r for r in records if r.get("outcome") in ("wrong", "error")]
    failures += disagreements(records)
    for record in failures:
        print(f"FAILED: {json.dumps(record)}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
