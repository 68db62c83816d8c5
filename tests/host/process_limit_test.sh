#!/usr/bin/env bash
# zel-run batch under a limit of processes (RLIMIT_NPROC) below --jobs: the
# workers the system refuses are not started, and every run is made with
# those it grants.
#   process_limit_test.sh SCRATCH_DIR ZEL_RUN...
# The limit counts every process of the user, and root is exempt from it: the
# batch runs as a user of its own (root: a user id without processes) or in
# a user namespace of its own (others), where the count starts afresh. Where
# neither can be had, the test is skipped (status 77).
set -euo pipefail
scratch=$1
shift
zel_run=("$@")
rm -rf "$scratch"
mkdir -p "$scratch"
source "$(dirname "${BASH_SOURCE[0]}")/cli_helpers.sh"
cd "$scratch"

alone=()
if [[ $(id -u) == 0 ]]; then
  alone=(setpriv --reuid=61717 --regid=61717 --clear-groups)
  chmod 777 .
  ! pgrep -u 61717 >/dev/null || { echo "user 61717 has processes: skipped"; exit 77; }
elif unshare --user true 2>/dev/null; then
  alone=(unshare --user)
else
  echo "no user namespace and not root: skipped"
  exit 77
fi

# LeakSanitizer's check as a process ends starts a thread, which the limit
# may refuse: leaks are looked for by the other tests.
export ASAN_OPTIONS=detect_leaks=0

seed=00000000000000000000000000000000000000000000000000000000000000a7
runs=(--seed $seed --track num_variables=20,clauses_to_variables_permille=4000 --fuel 100000000)
# 5 processes: the runner and 4 workers.
expect_status 0 "${alone[@]}" prlimit --nproc=5 "${zel_run[@]}" batch "${runs[@]}" \
  --nonces 0..30 --jobs 8 --out five.jsonl
grep -qE "^zel-run batch: the system refused worker [2-5] \(Resource temporarily unavailable\); running [1-4] at once$" \
  err.txt || fail "no note of the refused worker: $(cat err.txt)"
[[ $(wc -l <five.jsonl) == 30 && $(grep -c '"outcome":"\(solved\|fuel_exhausted\)"' five.jsonl) == 30 ]] ||
  fail "runs under a limit of 5 processes: $(cat five.jsonl)"
# 2: one worker at a time; a resume under the limit makes the rest.
head -n 10 five.jsonl >two.jsonl
chmod 666 two.jsonl
expect_status 0 "${alone[@]}" prlimit --nproc=2 "${zel_run[@]}" batch "${runs[@]}" \
  --nonces 0..30 --jobs 8 --out two.jsonl
[[ $(sort two.jsonl | sed -E 's/,"seconds":[^,}]*//g' | md5sum) == \
  $(sort five.jsonl | sed -E 's/,"seconds":[^,}]*//g' | md5sum) ]] ||
  fail "the resume under a limit of 2 processes differs: $(cat two.jsonl)"
echo "batch under a limit of processes: all passed"
