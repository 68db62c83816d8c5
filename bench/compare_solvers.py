#!/usr/bin/env python3
"""Our module against CaDiCaL and MiniSat on the same instances, timed alike.

For every size n, ratio and seed, zel-run generate writes the instance as
DIMACS; sets of DIMACS files (--dimacs-dir, e.g. the SATLIB sets in
tests/data/satlib) are taken as they are, cut at a line "%" (the SATLIB files
end with "%", "0", which the peers would reject or read as an empty clause).
Every solver then runs on the same file, and every figure compared across
solvers is measured the same way: the wall time of the whole process, from
its start to its end (for ours `zel-run solve`, with the metered and the
unmetered module and no fuel limit: reading, the worker process, the module
and the check included), killed at the time limit. The runs of one instance
are made back to back on one CPU (taskset; each of --jobs slots has a CPU of
its own), the solvers' order rotated from instance to instance and from
repeat to repeat, so that each solver meets the same load. With --repeats R
the instances are run in R passes, one after another (over all file sets
together, over each size of the generated ones), so that a stretch of load
on the machine falls on one run of an instance rather than on all; an
instance counts with the median of its R times (a run past the limit is not
repeated).

Answers are checked: every model by `solver_runs check` (ours too, although
zel-run verifies its own), unsatisfiability claims taken as they are.

Beside the process figures, and labelled as such, our module's in-process
figures: bench/solver_runs reads the file and makes one call in its own
process, and reports the read and the call's seconds and the fuel; on the
generated instances it solves, the solver library counts the search's steps,
which gives steps per second and fuel per step of those calls.

Sizes run in increasing order; CaDiCaL or MiniSat, once it exceeds the limit
on every seed of a size and ratio, is not run on the larger sizes of that
ratio (counted as unsolved). Our module always runs: it cannot prove
unsatisfiability, so at small sizes near the threshold it may time out on
every seed and still solve larger satisfiable instances.

Figures per set of instances and solver: solved, median and 90th percentile
of the seconds (nearest rank, unsolved instances counted as infinitely long:
"-" when the rank falls on one) and PAR-2 (the mean, an unsolved instance
counted at twice the limit).

Writes into --out (default BUILD/bench-results, never over a file that git
tracks): runs.jsonl (one line per run), totals.md, solvers.md, files.md,
in_process.md and speed.md (markdown tables), solvers.png (median seconds
over n), cactus.png (instances solved within a time, one panel per ratio and
per file set), generator.txt (the generator's benchmark) and machine.txt (the
machine, the CPUs used and the load average before and after).
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import platform
import queue
import re
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOLVERS = ["ours-metered", "ours-unmetered", "cadical", "minisat"]
OURS = {"ours-metered": "libvantrel.so", "ours-unmetered": "libvantrel_unmetered.so"}
# Our runs have no fuel limit: the time limit ends them, as it ends the peers'.
UNLIMITED_FUEL = 2**63 - 1
INSTANCE_FIELDS = ("n", "ratio", "seed", "set", "file")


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
    parser.add_argument("--repeats", type=int, default=1, metavar="R",
                        help="runs of each solver on each instance, interleaved; an instance counts "
                             "with the median of its runs (default 1)")
    parser.add_argument("--jobs", type=int, default=8,
                        help="instances at once, each slot pinned to a CPU of its own (default 8)")
    parser.add_argument("--cpus", default=None, metavar="LIST",
                        help="the CPUs of the slots, comma-separated (default: the last JOBS CPUs "
                             "this process may run on)")
    parser.add_argument("--solvers", default=",".join(SOLVERS),
                        help="the solvers to run, comma-separated, from: " + ", ".join(SOLVERS)
                             + " (default all)")
    parser.add_argument("--no-generator", action="store_true",
                        help="skip the generator benchmark")
    args = parser.parse_args()
    unknown = [name for name in args.solvers.split(",") if name not in SOLVERS]
    if unknown:
        parser.error(f"unknown solver {unknown[0]!r}; choose from {', '.join(SOLVERS)}")
    if args.seeds < 1 or args.jobs < 1 or args.repeats < 1 or args.files_per_set < 0:
        parser.error("--seeds, --jobs and --repeats take a positive number, --files-per-set one >= 0")
    if not args.time_limit > 0 or args.time_limit == float("inf"):
        parser.error("--time-limit takes a positive, finite number of seconds")
    for folder in args.dimacs_dir:
        if not Path(folder).is_dir():
            parser.error(f"--dimacs-dir {folder}: not a folder")
    args.dimacs_dir.sort(key=lambda folder: natural_key(Path(folder).resolve()))
    allowed = sorted(os.sched_getaffinity(0))
    if args.cpus is None:
        args.cpus = allowed[-args.jobs:]
    else:
        try:
            args.cpus = [int(cpu) for cpu in args.cpus.split(",")]
        except ValueError:
            parser.error("--cpus takes CPU numbers, comma-separated")
        outside = [cpu for cpu in args.cpus if cpu not in allowed]
        if outside or len(set(args.cpus)) != len(args.cpus):
            parser.error(f"--cpus: each CPU once, from {allowed[0]}..{allowed[-1]}")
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


OUTPUTS = ["runs.jsonl", "totals.md", "solvers.md", "speed.md", "files.md", "in_process.md",
           "solvers.png", "cactus.png", "generator.txt", "machine.txt"]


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
        # The CPUs of the slots: a run takes one and gives it back.
        self.cpus = queue.Queue()
        for cpu in args.cpus:
            self.cpus.put(cpu)

    def generate(self, n, ratio, k):
        path = self.work / f"n{n}-r{ratio}-s{k}.cnf"
        permille = round(ratio * 1000)
        track = f"num_variables={n},clauses_to_variables_permille={permille}"
        subprocess.run([self.zel_run, "generate", "--seed", instance_seed(k), "--track", track,
                        "--out", path], check=True)
        return path

    def command(self, solver, cnf, model):
        if solver in OURS:
            # Its "c" lines stay: "c seconds" is the call's own time in this process.
            return [self.zel_run, "solve", "--fuel", str(UNLIMITED_FUEL),
                    "--module", self.build / "zel-binary" / OURS[solver], cnf]
        if solver == "cadical":
            return ["cadical", "-q", cnf]
        return ["minisat", "-verb=0", cnf, model]

    def timed(self, command, stdout, cpu):
        """Runs a command on one CPU to its end or to the time limit:
        (status or None, wall seconds of the whole process, standard error)."""
        start = time.monotonic()
        try:
            done = subprocess.run(["taskset", "-c", str(cpu)] + command, stdout=stdout,
                                  stderr=subprocess.PIPE, timeout=self.args.time_limit)
            return done.returncode, time.monotonic() - start, done.stderr.decode()
        except subprocess.TimeoutExpired:
            return None, time.monotonic() - start, ""

    def run(self, solver, key, cnf, cpu, repeat):
        """One solver on one instance, timed as a whole process; key names
        the instance in the record."""
        model = self.work / f"{cnf.stem}.{solver}.out"
        record = {"solver": solver, **key, "measure": "process", "repeat": repeat, "cpu": cpu}
        # MiniSat writes its model into the file it is given; the others print it.
        with open(model, "wb") as out:
            stdout = subprocess.DEVNULL if solver == "minisat" else out
            status, seconds, errors = self.timed(self.command(solver, cnf, model), stdout, cpu)
        if status is None:
            return {**record, "outcome": "timeout", "seconds": self.args.time_limit}
        record["seconds"] = seconds
        if status == 20:
            return {**record, "outcome": "unsat"}
        if status != 10:
            message = f"exit status {status}" + (f": {errors.strip()}" if errors.strip() else "")
            return {**record, "outcome": "error", "message": message}
        if solver in OURS:
            record["call_seconds"] = call_seconds(model)
        check = subprocess.run([self.driver, "check", cnf, model], stdout=subprocess.PIPE)
        return {**record, "outcome": "sat" if check.returncode == 0 else "wrong"}

    def in_process(self, solver, key, cnf, cpu):
        """Our module in bench/solver_runs: the read's and the call's own
        seconds, and the fuel, measured inside the process."""
        record = {"solver": solver, **key, "measure": "in-process", "cpu": cpu}
        written = self.work / f"{cnf.stem}.{solver}.json"
        with open(written, "wb") as out:
            status, _, errors = self.timed(
                [self.driver, "solve", self.build / "zel-binary" / OURS[solver], cnf], out, cpu)
        if status is None:
            return {**record, "outcome": "timeout", "seconds": self.args.time_limit}
        if status != 0:
            return {**record, "outcome": "error", "message": errors.strip()}
        report = json.loads(written.read_text())
        record.update(report)
        record["seconds"] = report["read_seconds"] + report["solve_seconds"]
        if report["outcome"] == "solved":
            record["outcome"] = "sat" if report["verified"] else "wrong"
        return record

    def count_steps(self, key, cnf, cpu):
        record = {"solver": "steps", **key, "cpu": cpu}
        done = subprocess.run(["taskset", "-c", str(cpu), self.driver, "steps", cnf],
                              stdout=subprocess.PIPE, check=True, timeout=4 * self.args.time_limit)
        return {**record, **json.loads(done.stdout)}

    def instance(self, solvers, key, cnf, turn, repeat, steps):
        """One pass over one instance, on one CPU: each of `solvers` once,
        back to back in an order that rotates with `turn` and `repeat`; in
        the first pass also our in-process runs (of the modules that solved
        it within the limit) and (with `steps`) the step count of a solved
        one."""
        cpu = self.cpus.get()
        try:
            start = (turn + repeat) % max(len(solvers), 1)
            records = [self.run(solver, key, cnf, cpu, repeat)
                       for solver in solvers[start:] + solvers[:start]]
            if repeat > 0:
                return records
            inside = [self.in_process(r["solver"], key, cnf, cpu) for r in records
                      if r["solver"] in OURS and r["outcome"] != "timeout"]
            records += inside
            if steps and any(r["outcome"] == "sat" for r in inside):
                records.append(self.count_steps(key, cnf, cpu))
            return records
        finally:
            self.cpus.put(cpu)

    def passes(self, pool, log, instances, steps):
        """--repeats passes over `instances` ({name: (solvers, key, cnf)}),
        one after another, so that a stretch of load on the machine falls on
        one pass rather than on every run of some instances; a solver past
        the limit on an instance is not run on it again. The records."""
        left = {name: list(solvers) for name, (solvers, _, _) in instances.items()}
        records = []
        for repeat in range(self.args.repeats):
            runs = [pool.submit(self.instance, left[name], key, cnf, turn, repeat, steps)
                    for turn, (name, (_, key, cnf)) in enumerate(instances.items())]
            for name, future in zip(instances, runs):
                for record in future.result():
                    log.keep(record)
                    records.append(record)
                    if record.get("outcome") == "timeout" and record["solver"] in left[name]:
                        left[name].remove(record["solver"])
        return records


def call_seconds(output):
    """The module call's seconds that zel-run solve printed ("c seconds S")."""
    found = re.search(rb"^c seconds (\S+)$", output.read_bytes(), re.MULTILINE)
    return float(found.group(1)) if found else None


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
        name = record["solver"] + (" (in process)" if record.get("measure") == "in-process" else "")
        print(f"  {name:27} {where}: {record.get('outcome', '')} "
              f"{record.get('seconds', record.get('search_seconds', 0)):.3f} s", file=sys.stderr)


def run_generated(bench, pool, log, solvers, sizes, ratios):
    args = bench.args
    alive = {(solver, ratio) for solver in solvers for ratio in ratios}
    complete = [solver for solver in solvers if solver not in OURS]
    for n in sizes:
        print(f"n = {n}", file=sys.stderr)
        keys = {(ratio, k): {"n": n, "ratio": ratio, "seed": k}
                for ratio in ratios for k in range(args.seeds)}
        cnfs = {(ratio, k): bench.generate(n, ratio, k) for (ratio, k) in keys}
        level = bench.passes(pool, log, {(ratio, k): ([s for s in solvers if (s, ratio) in alive],
                                                      keys[ratio, k], cnfs[ratio, k])
                                         for (ratio, k) in sorted(keys)}, True)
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
    """Every file of every set, the sets' files in each pass."""
    instances = {}
    for folder in folders:
        name = Path(folder).resolve().name
        files = set_files(folder, bench.args.files_per_set)
        print(f"{name}: {len(files)} files", file=sys.stderr)
        for path in files:
            cnf = bench.work / f"{name}--{path.name}"
            cut_at_percent(path, cnf)
            instances[name, path.name] = (solvers, {"set": name, "file": path.name}, cnf)
    bench.passes(pool, log, instances, False)
    remove_instances(bench, [cnf for _, _, cnf in instances.values()])


def remove_instances(bench, paths):
    for path in paths:
        path.unlink()
    for pattern in ("*.out", "*.json"):
        for path in bench.work.glob(pattern):
            path.unlink()


def instance_of(record):
    return tuple(record.get(field) for field in INSTANCE_FIELDS)


def instance_times(records, solver, measure="process"):
    """Per instance of the solver's runs: the median of its repeats'
    seconds, a run that did not solve counting as infinitely long."""
    runs = {}
    for r in records:
        if r["solver"] == solver and r.get("measure") == measure:
            solved = r["outcome"] in ("sat", "unsat")
            runs.setdefault(instance_of(r), []).append(r["seconds"] if solved else float("inf"))
    return {instance: statistics.median_high(times) for instance, times in runs.items()}


def nearest_rank(times, share):
    """The time within which share of the runs ended solved (rank
    ceil(share * runs)), unsolved runs counting as infinitely long."""
    rank = max(1, -(-int(share * 1000) * len(times) // 1000))
    return rank, sorted(times)[rank - 1]


class Figures:
    """Solved, median, p90 and PAR-2 of one solver on a set of instances,
    the instances it has no time for (not run) counting as unsolved."""

    def __init__(self, records, solver, instances, limit, measure="process"):
        times = instance_times(records, solver, measure)
        self.ran = any(instance in times for instance in instances)
        self.times = [times.get(instance, float("inf")) for instance in instances]
        self.solved = sorted(t for t in self.times if t != float("inf"))
        runs = [r for r in records if r["solver"] == solver and r.get("measure") == measure
                and instance_of(r) in instances]
        self.unsat = len({instance_of(r) for r in runs if r["outcome"] == "unsat"})
        self.wrong = sum(r["outcome"] in ("wrong", "error") for r in runs)
        self.limit = limit

    def percentile(self, share):
        return nearest_rank(self.times, share)[1] if self.times else float("inf")

    def par2(self):
        return statistics.fmean(t if t != float("inf") else 2 * self.limit for t in self.times)

    def cell(self):
        text = f"{len(self.solved)}/{len(self.times)}"
        if self.unsat:
            text += f" ({self.unsat} unsat)"
        if self.wrong:
            text += f" **{self.wrong} wrong or failed**"
        if not self.ran:
            return text + ", not run"
        return (text + ", " + " / ".join(seconds_text(self.percentile(share)) for share in (0.5, 0.9))
                + f" / {format_seconds(self.par2())}")


def seconds_text(seconds):
    return format_seconds(seconds) if seconds != float("inf") else "-"


def format_seconds(seconds):
    if seconds >= 100:
        return f"{seconds:.0f}"
    if seconds >= 1:
        return f"{seconds:.1f}"
    if seconds >= 0.01:
        return f"{seconds:.3f}"
    return f"{seconds:.4f}"


def generated_instances(n, ratio, seeds):
    return [(n, ratio, k, None, None) for k in range(seeds)]


def set_instances(records, name):
    return sorted({instance_of(r) for r in records if r.get("set") == name},
                  key=lambda instance: natural_key(Path(instance[4])))


CELL_LEGEND = ("Each cell: solved, then median / 90th percentile / PAR-2 of the seconds "
               "(whole process; unsolved counted as infinitely long, `-` where the rank falls "
               "on one; PAR-2 counts them at twice the limit).\n\n")


def solvers_table(records, solvers, sizes, ratios, seeds, limit):
    head = "| n | ratio | " + " | ".join(solvers) + " |"
    lines = [head, "|---" * (len(solvers) + 2) + "|"]
    for ratio in ratios:
        for n in sizes:
            instances = generated_instances(n, ratio, seeds)
            cells = [Figures(records, solver, instances, limit).cell() for solver in solvers]
            lines.append(f"| {n} | {ratio} | " + " | ".join(cells) + " |")
    return CELL_LEGEND + "\n".join(lines) + "\n"


def files_table(records, solvers, folders, limit):
    lines = ["| set | files | " + " | ".join(solvers) + " |", "|---" * (len(solvers) + 2) + "|"]
    for folder in folders:
        name = Path(folder).resolve().name
        instances = set_instances(records, name)
        cells = [Figures(records, solver, instances, limit).cell() for solver in solvers]
        lines.append(f"| {name} | {len(instances)} | " + " | ".join(cells) + " |")
    return CELL_LEGEND + "\n".join(lines) + "\n"


def total_groups(records, sizes, ratios, seeds, folders):
    """(name, instances) of the sets the totals are over: the file sets
    together, and the generated instances of each ratio."""
    groups = []
    names = [Path(folder).resolve().name for folder in folders]
    if names:
        instances = [i for name in names for i in set_instances(records, name)]
        groups.append((", ".join(names) if len(names) <= 2 else f"{names[0]} .. {names[-1]}",
                       instances))
    for ratio in ratios:
        instances = [i for n in sizes for i in generated_instances(n, ratio, seeds)]
        groups.append((f"generated, ratio {ratio}, n = {min(sizes)}..{max(sizes)}", instances))
    return groups


def totals_table(records, solvers, groups, limit):
    """Per group and solver: solved (unsat among them), median, p90, PAR-2."""
    lines = ["| instances | solver | solved | median s | p90 s | PAR-2 s |",
             "|---|---|---|---|---|---|"]
    for name, instances in groups:
        for solver in solvers:
            f = Figures(records, solver, instances, limit)
            solved = f"{len(f.solved)}/{len(f.times)}" + (f" ({f.unsat} unsat)" if f.unsat else "")
            lines.append(f"| {name} ({len(instances)}) | {solver} | {solved} "
                         f"| {seconds_text(f.percentile(0.5))} | {seconds_text(f.percentile(0.9))} "
                         f"| {format_seconds(f.par2())} |")
    return "\n".join(lines) + "\n"


def in_process_table(records, solvers, groups, limit):
    """Our module's in-process figures, beside its process figures."""
    ours = [solver for solver in solvers if solver in OURS]
    lines = ["| instances | module | whole process: median / p90 s | in process (read + call): "
             "median / p90 s | call alone: median s |", "|---|---|---|---|---|"]
    for name, instances in groups:
        for solver in ours:
            process = Figures(records, solver, instances, limit)
            inside = Figures(records, solver, instances, limit, "in-process")
            calls = sorted(r["solve_seconds"] for r in records
                           if r["solver"] == solver and r.get("measure") == "in-process"
                           and r["outcome"] == "sat" and instance_of(r) in instances)
            call = seconds_text(statistics.median_high(calls)) if calls else "-"
            lines.append(
                f"| {name} | {solver} | {seconds_text(process.percentile(0.5))} / "
                f"{seconds_text(process.percentile(0.9))} | {seconds_text(inside.percentile(0.5))} / "
                f"{seconds_text(inside.percentile(0.9))} | {call} |")
    return "\n".join(lines) + "\n"


def cell_of(records, solver, n, ratio, measure):
    return [r for r in records if r["solver"] == solver and r.get("n") == n
            and r.get("ratio") == ratio and r.get("measure") == measure]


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
            steps = {r["seed"]: r for r in cell_of(records, "steps", n, ratio, None)
                     if r["steps"] > 0}
            metered = {r["seed"]: r for r in cell_of(records, "ours-metered", n, ratio, "in-process")
                       if r["outcome"] == "sat"}
            unmetered = {r["seed"]: r
                         for r in cell_of(records, "ours-unmetered", n, ratio, "in-process")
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
    """Median seconds (whole process) over n, one panel per ratio; a solver
    keeps its colour in every panel, and a median beyond the limit is not
    drawn."""
    script = [
        "set terminal pngcairo size 1200,480 font ',11'",
        "set output 'solvers.png'",
        f"set multiplot layout 1,{len(ratios)}",
        "set logscale xy", "set format x '10^{%L}'", "set format y '10^{%L}'", "set grid",
        f"set xrange [{min(sizes) / 2}:{max(sizes) * 2}]",
        "set xlabel 'variables n'", "set ylabel 'median seconds, whole process'",
        f"set yrange [1e-3:{limit * 3}]", "set key top left",
    ]
    data = []
    for i, ratio in enumerate(ratios):
        script.append(f"set title 'ratio {ratio}: {seeds} seeds, limit {limit:g} s'")
        curves = [f"{limit} with lines dt 2 lc 'gray' title 'time limit'"]
        for j, solver in enumerate(solvers):
            points = [(n, Figures(records, solver, generated_instances(n, ratio, seeds), limit))
                      for n in sizes]
            points = [(n, max(f.percentile(0.5), 1e-3)) for n, f in points
                      if f.ran and f.percentile(0.5) != float("inf")]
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


def cactus_groups(records, sizes, ratios, seeds, folders):
    """(title, instances) for each ratio and each file set."""
    groups = []
    for ratio in ratios:
        instances = [i for n in sizes for i in generated_instances(n, ratio, seeds)]
        groups.append((f"generated, ratio {ratio}, n = {min(sizes)}..{max(sizes)}", instances))
    for folder in folders:
        name = Path(folder).resolve().name
        groups.append((name, set_instances(records, name)))
    return [(title, instances) for title, instances in groups if instances]


def cactus(records, solvers, sizes, ratios, seeds, folders, limit, out):
    """Instances solved within a time (whole process), one line per solver
    and one panel per ratio and file set: instances past the limit (or not
    run) are counted and never reach the curve. Median and 90th percentile
    are marked where they are finite."""
    groups = cactus_groups(records, sizes, ratios, seeds, folders)
    if not groups:
        return
    columns = min(len(groups), 3)
    rows = -(-len(groups) // columns)
    script = [
        f"set terminal pngcairo size {480 * columns},{420 * rows} font ',10'",
        "set output 'cactus.png'",
        f"set multiplot layout {rows},{columns}",
        "set logscale y", "set format y '10^{%L}'", "set grid", "set key top left",
        "set xlabel 'instances solved'", "set ylabel 'seconds, whole process'",
        f"set yrange [1e-3:{limit * 3}]",
    ]
    data = []
    for i, (title, instances) in enumerate(groups):
        script += [f"set title '{plot_label(title)}: {len(instances)} instances, "
                   f"limit {limit:g} s'", "unset label", f"set xrange [0:{len(instances) + 1}]"]
        curves = [f"{limit} with lines dt 2 lc 'gray' title 'time limit {limit:g} s'"]
        for j, solver in enumerate(solvers):
            f = Figures(records, solver, instances, limit)
            solved = [max(t, 1e-3) for t in f.solved]
            key = (f"{solver}: {len(solved)} of {len(instances)}, "
                   f"PAR-2 {format_seconds(f.par2())} s")
            if not solved:
                # In the key all the same: a solver that solved nothing.
                curves.append(f"1/0 with lines lt {j + 1} lw 2 title '{key}'")
                continue
            name = f"cactus-{i}-{j}.dat"
            (out / name).write_text("".join(f"{k + 1} {t}\n" for k, t in enumerate(solved)))
            data.append(out / name)
            curves.append(f"'{name}' with steps lt {j + 1} lw 2 title '{key}'")
            for label, share in (("median", 0.5), ("p90", 0.9)):
                rank, seconds = nearest_rank(f.times, share)
                if seconds != float("inf"):
                    script.append(f"set label '{label} {format_seconds(seconds)} s' "
                                  f"at {rank},{max(seconds, 1e-3)} point pt 7 lc {j + 1} "
                                  "offset 0.5,-0.7 font ',8'")
        script.append("plot " + ", ".join(curves))
    script.append("unset multiplot")
    run_gnuplot(script, out)
    for path in data:
        path.unlink()


def output(*command):
    try:
        return subprocess.run(command, stdout=subprocess.PIPE, text=True).stdout.strip()
    except OSError:
        return "?"


def describe_machine(args):
    cpu = [line.split(":", 1)[1].strip() for line in output("lscpu").splitlines()
           if line.startswith("Model name")]
    memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    return (f"{cpu[0] if cpu else platform.processor()}, {os.cpu_count()} cores, "
            f"{memory:.0f} GiB, Linux {platform.release()}\n"
            f"cadical {output('dpkg-query', '-W', '-f=${Version}', 'cadical')}, "
            f"minisat {output('dpkg-query', '-W', '-f=${Version}', 'minisat')}, "
            f"{output('clang-16', '--version').splitlines()[0]}\n"
            f"slots pinned to CPUs {','.join(map(str, args.cpus))}, {args.repeats} run(s) of each "
            f"solver per instance, limit {args.time_limit:g} s\n")


def load_text():
    one, five, fifteen = os.getloadavg()
    return f"{one:.1f} {five:.1f} {fifteen:.1f}"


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
        outcomes.setdefault(instance_of(r), set()).add(r.get("outcome"))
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
    machine = describe_machine(args)
    print(machine, file=sys.stderr)
    load_before = load_text()
    log = Log(bench.out / "runs.jsonl")
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(args.cpus)) as pool:
        run_generated(bench, pool, log, solvers, sizes, ratios)
        run_files(bench, pool, log, solvers, args.dimacs_dir)
    machine += f"load average (1, 5, 15 min) before {load_before}, after {load_text()}\n"
    (bench.out / "machine.txt").write_text(machine)
    records = log.records
    limit = args.time_limit
    groups = total_groups(records, sizes, ratios, args.seeds, args.dimacs_dir)
    tables = {"totals.md": totals_table(records, solvers, groups, limit),
              "in_process.md": in_process_table(records, solvers, groups, limit)}
    if sizes:
        tables["solvers.md"] = solvers_table(records, solvers, sizes, ratios, args.seeds, limit)
        tables["speed.md"] = speed_table(records, sizes, ratios)
        plot(records, solvers, sizes, ratios, args.seeds, limit, bench.out)
    if args.dimacs_dir:
        tables["files.md"] = files_table(records, solvers, args.dimacs_dir, limit)
    for name, table in tables.items():
        (bench.out / name).write_text(table)
    cactus(records, solvers, sizes, ratios, args.seeds, args.dimacs_dir, limit, bench.out)
    print("\n".join(tables.values()))
    print(machine)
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
