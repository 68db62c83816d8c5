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

echo "hostile batch input: all passed"
