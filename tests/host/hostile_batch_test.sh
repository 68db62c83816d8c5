#!/usr/bin/env bash
# zel-run batch, report, verify and solve against crafted lines, file names
# and ranges:
#   hostile_batch_test.sh SCRATCH_DIR DATA_DIR ZEL_RUN...
# DATA_DIR is tests/host/data; ZEL_RUN is the runner's command line (the
# emulator first when cross-built).
set -euo pipefail
scratch=$1
data=$2
shift 2
zel_run=("$@")
rm -rf "$scratch"
mkdir -p "$scratch"
source "$(dirname "${BASH_SOURCE[0]}")/cli_helpers.sh"
cd "$scratch"
expect_err() { grep -qF -- "$1" err.txt || fail "expected \"$1\" on standard error: $(head -c 2000 err.txt)"; }
expect_out() { grep -qF -- "$1" out.txt || fail "expected \"$1\" on standard output: $(head -c 2000 out.txt)"; }

seed=00000000000000000000000000000000000000000000000000000000000000a7
small=(--seed $seed --track num_variables=20,clauses_to_variables_permille=4000 --fuel 100000000)
expect_status 0 "${zel_run[@]}" batch "${small[@]}" --nonces 0..3 --jobs 2 --out good.jsonl

# 1. A line nested 10^5 deep (200 KB) is refused, naming the file and the
# line, by every reader of batch lines; the file is left as it was.
line=$(sed -n 2p good.jsonl)
{
  head -n 1 good.jsonl
  printf '%s' "${line%%\"memory\":*}\"memory\":"
  head -c 100000 /dev/zero | tr '\0' '['
  head -c 100000 /dev/zero | tr '\0' ']'
  printf ',"was":%s\n' "${line#*\"memory\":}"
} >deep.jsonl
cp deep.jsonl before.copy
for command in report verify "batch ${small[*]} --nonces 0..4 --out"; do
  expect_status 2 "${zel_run[@]}" $command deep.jsonl
  expect_err '"deep.jsonl" line 2: nested more than 32 deep'
done
cmp -s deep.jsonl before.copy || fail "the refused resume changed deep.jsonl"

# 2. File names that are not UTF-8 go into the lines escaped (\xHH, a
# backslash doubled where it would start an escape), and batch, its resume,
# verify and solve find the same files again.
mkdir names
cp "$data/solve/example_a.cnf" "names/bad$(printf '\377').cnf"
cp "$data/solve/example_b.cnf" 'names/back\x8f.cnf'
cp "$data/solve/unit.cnf" "names/caf$(printf '\303\251').cnf"
expect_status 0 "${zel_run[@]}" batch --fuel 1000000000 --dimacs-dir names --out names.jsonl
[[ $(grep -c '"outcome":"solved"' names.jsonl) == 3 ]] || fail "runs of odd names: $(cat names.jsonl)"
grep -qF '{"file":"names/bad\\xff.cnf",' names.jsonl || fail "bad\\xff: $(cat names.jsonl)"
grep -qF '{"file":"names/back\\\\x8f.cnf",' names.jsonl || fail "back\\x8f: $(cat names.jsonl)"
grep -qF "{\"file\":\"names/caf$(printf '\303\251').cnf\"," names.jsonl || fail "café: $(cat names.jsonl)"
expect_status 0 "${zel_run[@]}" verify names.jsonl
expect_out "3 runs made again, 0 differ"
expect_status 0 "${zel_run[@]}" batch --fuel 1000000000 --dimacs-dir names --out names.jsonl
[[ $(wc -l <names.jsonl) == 3 ]] || fail "the resume made runs again: $(cat names.jsonl)"
expect_status 10 "${zel_run[@]}" solve --json "names/bad$(printf '\377').cnf"
expect_out '"dimacs":"names/bad\\xff.cnf",'

# Runs are told apart by their whole file names: of two long names that
# differ only at their ends, the one recorded does not stand for the other.
long=names/$(printf 'x%.0s' {1..120})
cp "$data/solve/example_a.cnf" "$long-1.cnf"
cp "$data/solve/example_b.cnf" "$long-2.cnf"
expect_status 0 "${zel_run[@]}" batch --fuel 1000000000 "$long-1.cnf" --out long.jsonl
expect_status 0 "${zel_run[@]}" batch --fuel 1000000000 "$long-1.cnf" "$long-2.cnf" --out long.jsonl
grep -qF "\"file\":\"$long-2.cnf\"" long.jsonl || fail "the resume left out $long-2.cnf: $(cat long.jsonl)"

# 4. A line names the bytes its worker read: each file is hashed as it is
# read (past its clauses, and past a fault), so that a file replaced while
# the batch runs is recorded with what was solved, and one replaced by a
# FIFO is refused, not waited on. The first file takes its time limit of 1 s
# (one job), while the others are replaced.
mkdir swap
cp "$data/solve/all_sign_patterns.cnf" swap/a.cnf
cp "$data/solve/example_a.cnf" swap/b.cnf
cp "$data/solve/example_a.cnf" swap/c.cnf
{ echo "p cnf 1 1"; echo "2 0"; head -c 1000000 /dev/zero; } >swap/d.cnf
"${zel_run[@]}" batch --fuel 1000000000000000 -t 1 --jobs 1 --dimacs-dir swap --out swap.jsonl \
  2>/dev/null &
batch=$!
sleep 0.5
cp "$data/solve/example_b.cnf" swap/b.cnf.new
mv swap/b.cnf.new swap/b.cnf
rm swap/c.cnf
mkfifo swap/c.cnf
status=0
wait $batch || status=$?
[[ $status == 0 ]] || fail "the batch over replaced files ended with $status: $(cat swap.jsonl)"
sha_of() { sha256sum "$1" | cut -d' ' -f1; }
line_of() { grep -F "{\"file\":\"swap/$1\"," swap.jsonl; }
[[ $(line_of a.cnf) == *"\"file_sha256\":\"$(sha_of swap/a.cnf)\""*'"outcome":"timed_out"'* ]] ||
  fail "the timed-out run: $(line_of a.cnf)"
[[ $(line_of b.cnf) == *"\"file_sha256\":\"$(sha_of swap/b.cnf)\""*'"outcome":"solved"'* ]] ||
  fail "the replaced file: $(line_of b.cnf), now $(sha_of swap/b.cnf)"
[[ $(line_of c.cnf) == *'"file_sha256":null'*'"outcome":"error","message":"cannot read \"'*'swap/c.cnf\": it is not a regular file"'* ]] ||
  fail "the file replaced by a FIFO: $(line_of c.cnf)"
[[ $(line_of d.cnf) == *"\"file_sha256\":\"$(sha_of swap/d.cnf)\""*'"outcome":"error"'* ]] ||
  fail "the file with a fault: $(line_of d.cnf)"

# 7. verify reads only regular files, and no run it makes again runs past
# its time limit: -t, or the line's own.
line=$(grep -F '{"file":"swap/b.cnf",' swap.jsonl)
mkfifo never.fifo
for file in /dev/zero never.fifo; do
  printf '%s\n' "${line/swap\/b.cnf/$file}" >special.jsonl
  expect_status 1 timeout 60 "${zel_run[@]}" verify special.jsonl
  expect_out "file \"$file\": message differs: recorded (absent), re-run \"cannot read \\\""
  expect_out "file \"$file\": outcome differs: recorded \"solved\", re-run \"error\""
done
expect_status 2 timeout 60 "${zel_run[@]}" verify never.fifo
expect_err '"never.fifo" is not a regular file'
# The run of swap/a.cnf (unsatisfiable) with a budget of 2^63 - 1, as
# solved: with its own limit, and with -t.
grep -F '{"file":"swap/a.cnf",' swap.jsonl | sed -E 's/"fuel":[0-9]+/"fuel":9223372036854775807/' \
  >forever.jsonl
sed -E 's/"timeout":1.0,/"timeout":0.5,/; s/"outcome":"timed_out",/"outcome":"solved",/' forever.jsonl \
  >own.jsonl
expect_status 1 timeout 60 "${zel_run[@]}" verify own.jsonl
expect_out 'outcome differs: recorded "solved", re-run "timed_out"'
sed -E 's/"timeout":1.0,//; s/"outcome":"timed_out",/"outcome":"solved",/' forever.jsonl \
  >unlimited.jsonl
expect_status 1 timeout 60 "${zel_run[@]}" verify -t 0.5 unlimited.jsonl
expect_out 'timeout differs: recorded (absent), re-run 0.5'
# ... nor past the memory it is given: a line's limit above --memory-limit
# is said and made at it, and an instance that would not fit is refused.
sed -E 's/"memory_limit":[0-9]+/"memory_limit":109951162777600/' good.jsonl >large.jsonl
expect_status 1 "${zel_run[@]}" verify --memory-limit 1M large.jsonl
expect_out "note: runs recorded with a memory limit of 109951162777600 bytes are made again with 1048576 (--memory-limit)"
expect_out "memory_limit differs: recorded 109951162777600, re-run 1048576"
sed -E '2s/num_variables=20,/num_variables=100000000000,/' good.jsonl >huge.jsonl
expect_status 2 "${zel_run[@]}" verify huge.jsonl
expect_err '"huge.jsonl" line 2: instance too large: num_variables=100000000000,'

# 12. verify reads its lines one at a time (each again as its run is made),
# and shows a differing value cut short: 6 lines, each with an array of
# 2 million elements in place of its memory figures (24 MB), in bounded
# memory and output: under a data limit where there may be one (not with
# the sanitizers' shadow memory nor an emulator's own, see CMakeLists.txt).
# An emulator reads so slowly that it gets lines of 200000 elements.
elements=2000000 guard=()
((${#zel_run[@]} == 1)) || elements=200000
[[ -n ${ZEL_NO_DATA_LIMIT:-} ]] || guard=(prlimit --data=300000000)
values=$(seq $elements | sed "s/.*/0/" | paste -sd,)
line=$(grep -m1 '"memory_counters"' good.jsonl)
for i in 1 2 3 4 5 6; do
  printf '%s\n' "${line%%\"memory\":*}\"memory\":[$values],\"memory_counters\":${line#*\"memory_counters\":}"
done >wide.jsonl
expect_status 1 "${guard[@]}" "${zel_run[@]}" verify --jobs 6 wide.jsonl
expect_out "6 runs made again, 6 differ"
expect_out 'memory differs: recorded [0,0,0,0,'
expect_out "... ($((2 * elements + 1)) bytes), re-run {\"current\":0,"
(($(wc -c <out.txt) < 10000)) || fail "verify printed $(wc -c <out.txt) bytes"

echo "hostile batch input: all passed"
