#!/usr/bin/env python3
"""Checks that a run of bench/compare_solvers.py timed every solver alike:

    check_comparison.py RESULTS_DIR REPEATS

Every solver has, for every instance, REPEATS runs measured as whole
processes; each pass over an instance ran all solvers on one CPU, in an
order that changes from instance to instance; each whole-process time of
our modules includes the call's own seconds that the same process reported
(process start, worker and module load come on top), and each instance has
one in-process run of each; the tables give solved, median, p90 and PAR-2.
"""
import json
import sys
from pathlib import Path

SOLVERS = ["ours-metered", "ours-unmetered", "cadical", "minisat"]
INSTANCE = ("n", "ratio", "seed", "set", "file")


def fail(message):
    sys.exit(f"check_comparison: {message}")


def main():
    results, repeats = Path(sys.argv[1]), int(sys.argv[2])
    records = [json.loads(line) for line in (results / "runs.jsonl").read_text().splitlines()]
    process = [r for r in records if r.get("measure") == "process"]
    instances = {tuple(r.get(f) for f in INSTANCE) for r in process}
    if not instances:
        fail("no run was measured as a whole process")
    firsts, calls = set(), 0
    for instance in instances:
        mine = [r for r in process if tuple(r.get(f) for f in INSTANCE) == instance]
        for solver in SOLVERS:
            runs = [r for r in mine if r["solver"] == solver]
            if len(runs) != repeats:
                fail(f"{solver} has {len(runs)} process runs of {instance}, not {repeats}")
        for repeat in range(repeats):
            passed = [r for r in mine if r["repeat"] == repeat]
            if len({r["cpu"] for r in passed}) != 1:
                fail(f"the solvers ran {instance} on several CPUs in pass {repeat}")
            firsts.add(passed[0]["solver"])
        for solver in ("ours-metered", "ours-unmetered"):
            inside = [r for r in records if r.get("measure") == "in-process"
                      and r["solver"] == solver and tuple(r.get(f) for f in INSTANCE) == instance]
            if len(inside) != 1:
                fail(f"{solver} on {instance}: {len(inside)} in-process runs, not 1")
            for run in (r for r in mine if r["solver"] == solver and r["outcome"] == "sat"):
                if not run.get("call_seconds") or not run["call_seconds"] < run["seconds"]:
                    fail(f"{solver} on {instance}: the call's {run.get('call_seconds')} s "
                         f"not within the whole process's {run['seconds']} s")
                calls += 1
    if calls == 0:
        fail("no run of our modules solved, so no call's seconds were compared")
    if len(firsts) < 2:
        fail(f"every pass started with {firsts.pop()}: the order does not rotate")
    totals = (results / "totals.md").read_text()
    if "| solved | median s | p90 s | PAR-2 s |" not in totals:
        fail(f"totals.md without solved, median, p90 and PAR-2:\n{totals}")
    print(f"{len(instances)} instances, {len(process)} process runs, timed alike")


if __name__ == "__main__":
    main()
