#!/usr/bin/env bash
# zel-run batch, report and verify end to end, through GNU parallel as well,
# one section at a time:
#   batch_test.sh SECTION SCRATCH_DIR MODULE SATLIB_DIR ZEL_RUN...
# Each section is a test of its own (tests/host/CMakeLists.txt), made in a
# folder of its own under SCRATCH_DIR. The sections quick_batch and
# slow_batch make the batches that others share: CTest runs them first, as
# their fixtures. MODULE is the module zel-run loads by default; SATLIB_DIR
# the SATLIB sets of the repository; ZEL_RUN is the runner's command line
# (the emulator first when cross-built).
set -euo pipefail
data=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/data
section=$1
scratch=$2
module=$3
satlib=$4
shift 4
zel_run=("$@")
mkdir -p "$scratch"
rm -rf "${scratch:?}/$section"
mkdir "$scratch/$section"

source "$(dirname "${BASH_SOURCE[0]}")/cli_helpers.sh"
cd "$scratch/$section"
# The lines of a file without their times and shards, ordered by nonce: what
# two runs of the same batch must agree on.
without_times() { sed -E 's/,"seconds":[^,}]*//; s/,"shard":"[^"]*"//' "$@"; }
runs_of() { without_times "$@" | sort -t: -k2,2n; }
field() { # FIELD LINE: the value of a number or string field
  sed -nE "s/.*\"$1\":\"?([^,\"}]*).*/\1/p" <<<"$2"
}
count() { grep -c "$1" "$2" || true; }
lines_in() { [[ -f $1 ]] && wc -l <"$1" || echo 0; }
# The shared batches, as the fixtures left them.
shared() { # FILE...: copies of the quick batch's files here
  for file in "$@"; do
    cp "$scratch/quick_batch/$file" .
  done
}

seed=00000000000000000000000000000000000000000000000000000000000000a7
small=(--seed $seed --track num_variables=200,clauses_to_variables_permille=4000)
# Runs that cannot succeed take until their budget is spent, long enough to
# interrupt.
slow=(--seed $seed --track num_variables=20,clauses_to_variables_permille=10000 --fuel 200000000
      --nonces 0..8)
# Small challenges with a budget of their median fuel, so that about half of
# the runs solve and the others exhaust their fuel. The median depends on the
# build (sanitizers add code), so a first batch with ample fuel measures it:
# 10^9, some thirty times what the hardest of its solved runs takes, so that
# its one run that does not solve ends within a second.
if [[ $section != quick_batch && -f $scratch/quick_batch/budget ]]; then
  quick=("${small[@]}" --fuel "$(cat "$scratch/quick_batch/budget")")
fi

# The fixture of most sections: the budget, and a batch of 24 nonces with
# fuel exhaustion among its runs (full.jsonl, its standard error full.err).
quick_batch() {
  expect_status 0 "${zel_run[@]}" batch "${small[@]}" --fuel 1000000000 --nonces 0..24 \
    --jobs 4 --out ample.jsonl
  grep -o '"fuel_used":[0-9]*' ample.jsonl | cut -d: -f2 | sort -n | sed -n 12p >budget
  quick=("${small[@]}" --fuel "$(cat budget)")
  expect_status 0 "${zel_run[@]}" batch "${quick[@]}" --nonces 0..24 --jobs 4 --out full.jsonl
  mv err.txt full.err
}

# The fixture of the sections that interrupt or lock a batch of slow runs:
# the whole batch, to compare with.
slow_batch() {
  expect_status 0 "${zel_run[@]}" batch "${slow[@]}" --jobs 2 --out slow.jsonl
}

# One line per nonce, solved and exhausted runs, the summary.
full_lines() {
  shared full.jsonl full.err
  [[ $(wc -l <full.jsonl) == 24 ]] || fail "full.jsonl has $(wc -l <full.jsonl) lines, not 24"
  [[ $(runs_of full.jsonl | cut -d, -f1 | uniq | wc -l) == 24 ]] || fail "nonces repeat"
  local solved exhausted
  solved=$(count '"outcome":"solved","verified":true' full.jsonl)
  exhausted=$(count '"outcome":"fuel_exhausted","runtime_signature":[0-9]' full.jsonl)
  ((solved > 0 && exhausted > 0 && solved + exhausted == 24)) ||
    fail "expected solved and exhausted runs, found $solved and $exhausted"
  grep -qE "^solved +$solved " full.err || fail "summary without $solved solved: $(cat full.err)"
  grep -qE "^fuel_exhausted +$exhausted " full.err || fail "summary without $exhausted exhausted"
}

# zel-run solve --nonce makes any run of the batch again, and generate
# --nonce its instance.
solve_nonce() {
  shared full.jsonl
  local line nonce
  line=$(grep -m1 '"outcome":"solved"' full.jsonl)
  nonce=$(field nonce "$line")
  expect_status 10 "${zel_run[@]}" solve "${quick[@]}" --nonce "$nonce" --json
  for name in seed fuel_used runtime_signature; do
    [[ $(field $name "$(cat out.txt)") == $(field $name "$line") ]] ||
      fail "solve --nonce $nonce: $name"
  done
  line=$(grep -m1 '"outcome":"fuel_exhausted"' full.jsonl)
  expect_status 0 "${zel_run[@]}" solve "${quick[@]}" --nonce "$(field nonce "$line")" --json
  [[ $(field outcome "$(cat out.txt)") == fuel_exhausted &&
    $(field runtime_signature "$(cat out.txt)") == $(field runtime_signature "$line") ]] ||
    fail "solve --nonce of an exhausted run printed: $(cat out.txt)"
  # ... and generate --nonce writes its instance, under the line's seed, which
  # solves as the run did.
  nonce=$(field nonce "$line")
  expect_status 0 "${zel_run[@]}" generate "${small[@]}" --nonce "$nonce" --out nonce.cnf
  [[ $(head -n1 nonce.cnf) == "c seed $(field seed "$line")" ]] ||
    fail "generate --nonce $nonce: $(head -n1 nonce.cnf), the line's seed $(field seed "$line")"
  expect_status 0 "${zel_run[@]}" solve nonce.cnf --seed "$(field seed "$line")" \
    --fuel "$(cat "$scratch/quick_batch/budget")" --json
  [[ $(field runtime_signature "$(cat out.txt)") == $(field runtime_signature "$line") ]] ||
    fail "the instance of generate --nonce solved otherwise: $(cat out.txt)"
}

# Rerunning with the same --out does nothing more, and a batch with other
# settings refuses the file.
rerun() {
  shared full.jsonl
  expect_status 0 "${zel_run[@]}" batch "${quick[@]}" --nonces 0..24 --out full.jsonl
  [[ $(wc -l <full.jsonl) == 24 ]] || fail "a rerun added lines"
  local budget
  budget=$(cat "$scratch/quick_batch/budget")
  expect_status 2 "${zel_run[@]}" batch "${small[@]}" --fuel $((budget + 1)) --nonces 0..24 \
    --out full.jsonl
  grep -q "holds nonce .* of another batch" err.txt || fail "other settings: $(cat err.txt)"
}

# Two shards through GNU parallel give the same runs as the whole batch.
# parallel keeps files in its home folder: here, a temporary one.
shards() {
  shared full.jsonl
  command -v parallel >/dev/null || fail "GNU parallel is missing (scripts/setup installs it)"
  mkdir home
  HOME=$PWD/home parallel --will-cite \
    "${zel_run[*]} batch ${quick[*]} --nonces 0..24 --shard {}/2 --out shard{}.jsonl" ::: 0 1 \
    2>/dev/null
  diff <(runs_of shard0.jsonl shard1.jsonl) <(runs_of full.jsonl) >/dev/null ||
    fail "the two shards differ from the whole batch"
  [[ $(count '"nonce":[0-9]*[13579],' shard0.jsonl) == 0 ]] || fail "shard 0/2 holds odd nonces"
}

# Interrupted batches lose nothing and redo nothing. The interrupted batches
# make one run at a time, so that several are left.
interrupt() { # SIGNAL LINES: starts the batch, waits for LINES lines, sends SIGNAL
  "${zel_run[@]}" batch "${slow[@]}" --jobs 1 --out part.jsonl 2>interrupted.txt &
  local batch=$! waited=0
  until (($(lines_in part.jsonl) >= $2)); do
    ((++waited < 6000)) || fail "the batch wrote no line in a minute"
    sleep 0.01
  done
  kill -"$1" $batch
  local status=0
  wait $batch || status=$?
  echo $status
}
interrupted() {
  cp "$scratch/slow_batch/slow.jsonl" .
  [[ $(interrupt KILL 2) == 137 ]] || fail "the killed batch did not end by its signal"
  local lines
  lines=$(wc -l <part.jsonl)
  ((lines >= 2 && lines < 6)) || fail "the killed batch left $lines lines, not some"
  # A line cut short by a kill is dropped and its run made again. SIGTERM,
  # once the batch has recorded a run, kills its workers and ends it.
  printf '{"nonce":5,"seed":"00' >>part.jsonl
  [[ $(interrupt TERM $((lines + 1))) == 143 ]] || fail "the terminated batch did not end with 143"
  grep -q "dropped the cut-short last line of part.jsonl" interrupted.txt ||
    fail "the cut-short line was not dropped: $(cat interrupted.txt)"
  grep -q "interrupted with [0-9]* runs to go" interrupted.txt || fail "$(cat interrupted.txt)"
  expect_status 0 "${zel_run[@]}" batch "${slow[@]}" --jobs 2 --out part.jsonl
  diff <(runs_of part.jsonl) <(runs_of slow.jsonl) >/dev/null ||
    fail "the interrupted and resumed batch differs from the whole: $(runs_of part.jsonl)"
}

# A wall-clock limit kills a run and records it; verify checks such lines for
# what a killed run records, without making them again.
time_limit() {
  expect_status 0 "${zel_run[@]}" batch --seed $seed --nonces 0..2 --timeout 0.05 --jobs 2 \
    --track num_variables=20,clauses_to_variables_permille=10000 --fuel 100000000000 \
    --out timed.jsonl
  [[ $(count '"timeout":0.05,"module":{.*"outcome":"timed_out",' timed.jsonl) == 2 ]] ||
    fail "runs over the limit: $(cat timed.jsonl)"
  expect_status 0 "${zel_run[@]}" verify timed.jsonl
  grep -q "0 runs made again, 2 timed out (checked, not made again), 0 differ" out.txt ||
    fail "$(cat out.txt)"
}

# An error of the module is recorded with its message and failure report,
# and verifies.
module_error() {
  expect_status 0 "${zel_run[@]}" batch "${quick[@]}" --nonces 0..2 --hyperparameters '[1]' \
    --out errors.jsonl
  [[ $(count '"outcome":"error","message":"Panic occurred calling solve_challenge"' errors.jsonl) == 2 ]] ||
    fail "module errors: $(cat errors.jsonl)"
  grep -q '"stderr":"module failure at zel-binary/src/entry_point.cpp:25:102' errors.jsonl ||
    fail "the module's failure report is not recorded"
  expect_status 0 "${zel_run[@]}" verify errors.jsonl --sample 1
  grep -q "1 runs made again, 0 differ" out.txt || fail "verify --sample: $(cat out.txt)"
}

# verify makes the runs again and finds them the same, in workers that serve
# many runs (as the batch made them) and with a process per run, as a batch
# with a process per run records them; it names the nonce and the field of a
# tampered line.
verify() {
  shared full.jsonl
  expect_status 0 "${zel_run[@]}" verify full.jsonl
  grep -q "24 runs made again, 0 differ" out.txt || fail "verify: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" verify full.jsonl --fresh-worker --jobs 3
  grep -q "24 runs made again, 0 differ" out.txt || fail "verify --fresh-worker: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" batch "${quick[@]}" --nonces 0..24 --jobs 3 --fresh-worker \
    --out fresh.jsonl
  [[ $(runs_of fresh.jsonl) == $(runs_of full.jsonl) ]] ||
    fail "a process per run records other lines: $(diff <(runs_of fresh.jsonl) <(runs_of full.jsonl))"
  local line nonce used
  line=$(grep -m1 '"outcome":"solved"' full.jsonl)
  nonce=$(field nonce "$line")
  used=$(field fuel_used "$line")
  sed "s/\"fuel_used\":$used,/\"fuel_used\":$((used + 1)),/" full.jsonl >tampered.jsonl
  expect_status 1 "${zel_run[@]}" verify tampered.jsonl
  grep -q "^nonce $nonce: fuel_used differs: recorded $((used + 1)), re-run $used$" out.txt ||
    fail "verify of a tampered line: $(cat out.txt)"
  line=$(grep -m1 '"outcome":"fuel_exhausted"' full.jsonl)
  sed "s/\"nonce\":$(field nonce "$line"),\(.*\)fuel_exhausted/\"nonce\":$(field nonce "$line"),\1solved/" \
    full.jsonl >tampered.jsonl
  expect_status 1 "${zel_run[@]}" verify tampered.jsonl
  grep -q "^nonce $(field nonce "$line"): outcome differs: recorded \"solved\", re-run \"fuel_exhausted\"$" \
    out.txt || fail "verify of a tampered outcome: $(cat out.txt)"
}

# At the memory limit each line records: a batch whose runs exhaust a small
# limit verifies, and a resume under another limit is refused untouched. The
# limit holds the runner's 1.12 MB of clauses, not what the module asks.
memory_limit() {
  local big=(--seed $seed --track num_variables=10000,clauses_to_variables_permille=4000
             --fuel 1000000000)
  expect_status 0 "${zel_run[@]}" batch "${big[@]}" --nonces 0..2 --jobs 2 --memory-limit 2M \
    --out limited.jsonl
  [[ $(count '"memory_limit":2097152,.*"outcome":"memory_exhausted"' limited.jsonl) == 2 ]] ||
    fail "runs under a 2M limit: $(cat limited.jsonl)"
  expect_status 0 "${zel_run[@]}" verify limited.jsonl
  grep -q "2 runs made again, 0 differ" out.txt || fail "verify under a limit: $(cat out.txt)"
  cp limited.jsonl before.copy
  for limit in 3M default; do
    local options=(--memory-limit $limit)
    [[ $limit == default ]] && options=()
    expect_status 2 "${zel_run[@]}" batch "${big[@]}" --nonces 0..3 "${options[@]}" \
      --out limited.jsonl
    grep -q "holds nonce [01] made under another memory limit, 2097152 bytes, not [0-9]*$" err.txt ||
      fail "resume under the limit $limit: $(cat err.txt)"
    cmp -s limited.jsonl before.copy || fail "the refused resume changed limited.jsonl"
  done
}

# Lines written before the limit was recorded were made at the default: they
# verify and resume at it.
unrecorded_memory_limit() {
  shared full.jsonl
  sed 's/"memory_limit":[0-9]*,//' full.jsonl >unlimited.jsonl
  expect_status 0 "${zel_run[@]}" verify unlimited.jsonl --sample 4
  grep -q "4 runs made again, 0 differ" out.txt ||
    fail "verify of lines without a limit: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" batch "${quick[@]}" --nonces 0..25 --out unlimited.jsonl
  [[ $(wc -l <unlimited.jsonl) == 25 && $(tail -n1 unlimited.jsonl) == '{"nonce":24,'*'"memory_limit":'* ]] ||
    fail "a resume of lines without a limit: $(tail -n1 unlimited.jsonl)"
}

# report prints the summary and plots the fuel of the solved runs; it names
# the runs recorded twice, and refuses a cut line.
report() {
  shared full.jsonl
  local solved
  solved=$(count '"outcome":"solved","verified":true' full.jsonl)
  expect_status 0 "${zel_run[@]}" report full.jsonl --plot fuel.png
  grep -qE "^solved +$solved " out.txt || fail "report: $(cat out.txt)"
  [[ $(head -c 8 fuel.png | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] || fail "no PNG drawn"
  # The runs of shard 0/2 of the same batch, with the whole batch.
  { grep '"nonce":[0-9]*[02468],' full.jsonl; cat full.jsonl; } >twice.jsonl
  expect_status 0 "${zel_run[@]}" report twice.jsonl
  grep -q "runs recorded more than once: 0 2 4" out.txt || fail "repeats: $(cat out.txt)"
  head -c 100 full.jsonl >cut.jsonl
  expect_status 2 "${zel_run[@]}" report cut.jsonl
  grep -q '"cut.jsonl" line 1: cut short' err.txt || fail "a cut line: $(cat err.txt)"
}

# --out takes only output of the same batch: anything else is refused, named,
# and left as it was. (A cut-short last line is the one fault a batch
# repairs: interrupted.)
foreign_out() {
  shared full.jsonl
  printf 'my notes, without a newline' >notes.txt
  printf '\177ELF\002\001\001\000binary\000\377\376' >binary.bin
  { head -n 3 full.jsonl; printf 'not a run'; } >foreign_end.jsonl
  { head -n 2 full.jsonl; echo 'a note'; tail -n +3 full.jsonl; } >foreign_middle.jsonl
  { head -n 3 full.jsonl; printf '{"nonce":5,]'; } >broken_end.jsonl
  { head -n 3 full.jsonl; printf '{"nonce":1e999'; } >overflowing_end.jsonl
  tr -d '\n' <full.jsonl >joined.jsonl
  mkfifo fifo.jsonl
  for file in notes.txt binary.bin foreign_end.jsonl foreign_middle.jsonl broken_end.jsonl \
    overflowing_end.jsonl joined.jsonl fifo.jsonl; do
    [[ -p $file ]] || cp "$file" before.copy
    expect_status 2 "${zel_run[@]}" batch "${quick[@]}" --nonces 0..24 --out "$file"
    grep -qF "\"$file\"" err.txt || fail "the refusal of $file does not name it: $(cat err.txt)"
    [[ -p $file ]] || cmp -s "$file" before.copy || fail "$file was changed"
  done
}

# Two batches on one --out: the second is refused at once while the first
# runs, with a status of its own; a third waits for the lock (under Slurm,
# where a requeued task meets its first copy, by default) and then finds
# nothing left to do; every nonce is made once.
lock() {
  local locking=(--seed $seed --track num_variables=20,clauses_to_variables_permille=10000
                 --fuel 2000000000 --nonces 0..4 --jobs 1 --out locked.jsonl)
  "${zel_run[@]}" batch "${locking[@]}" 2>first.txt &
  local first=$! waited=0
  until (($(lines_in locked.jsonl) >= 1)); do
    ((++waited < 6000)) || fail "the first batch on locked.jsonl wrote no line in a minute"
    sleep 0.01
  done
  expect_status 75 "${zel_run[@]}" batch "${locking[@]}"
  grep -q '^zel-run batch: "locked.jsonl" is in use by another batch$' err.txt ||
    fail "no lock message: $(cat err.txt)"
  expect_status 0 env SLURM_JOB_ID=1 "${zel_run[@]}" batch "${locking[@]}"
  grep -q '"locked.jsonl" is in use by another batch; waiting up to 3600 s for it to end$' err.txt &&
    grep -q '"locked.jsonl" is free after [0-9.]* s; resuming$' err.txt ||
    fail "the waiting batch: $(cat err.txt)"
  local status=0
  wait $first || status=$?
  [[ $status == 0 ]] || fail "the first batch on locked.jsonl ended with $status: $(cat first.txt)"
  [[ $(wc -l <locked.jsonl) == 4 && $(cut -d, -f1 locked.jsonl | sort -u | wc -l) == 4 ]] ||
    fail "locked.jsonl: $(cat locked.jsonl)"
}

# Each line names its module; a resume with another one is refused, and
# verify says when it makes the runs with another build.
module_identity() {
  shared full.jsonl
  local hash
  hash=$(sha256sum "$module" | cut -d' ' -f1)
  [[ $(count "\"module\":{\"path\":\"$(realpath "$module")\",\"architecture\":\"[a-z0-9_]*\",\"version\":\"[0-9.]*\",\"sha256\":\"$hash\"}" full.jsonl) == 24 ]] ||
    fail "lines without their module: $(head -n1 full.jsonl)"
  cp "$module" other.so
  printf 'x' >>other.so
  cp full.jsonl before.copy
  expect_status 2 "${zel_run[@]}" batch "${quick[@]}" --nonces 0..30 --out full.jsonl \
    --module ./other.so
  grep -q "holds nonce [0-9]* made by another module, $(basename "$module") (.*), not other.so (" err.txt ||
    fail "resume with another module: $(cat err.txt)"
  cmp -s full.jsonl before.copy || fail "the refused resume changed full.jsonl"
  expect_status 0 "${zel_run[@]}" verify full.jsonl --sample 3 --module ./other.so
  grep -q "^note: runs recorded with $(basename "$module") (.*) are made again with other.so (.*), another build; fuel and signatures depend on the build$" \
    out.txt || fail "verify with another module: $(cat out.txt)"
}

# A line edited to say it timed out is checked for what such a line holds.
timed_out_line() {
  shared full.jsonl
  local line nonce
  line=$(grep -m1 '"outcome":"solved"' full.jsonl)
  nonce=$(field nonce "$line")
  sed "s/\"nonce\":$nonce,\(.*\)\"outcome\":\"solved\"/\"nonce\":$nonce,\1\"outcome\":\"timed_out\",\"timeout\":0.001/" \
    full.jsonl >tampered.jsonl
  expect_status 1 "${zel_run[@]}" verify tampered.jsonl
  for name in verified fuel_used runtime_signature solution; do
    grep -q "^nonce $nonce: $name differs: recorded .*, a timed-out run records " out.txt ||
      fail "verify of a line edited to timed_out, $name: $(cat out.txt)"
  done
  grep -q "23 runs made again, 1 timed out (checked, not made again), 1 differ" out.txt ||
    fail "verify of a line edited to timed_out: $(cat out.txt)"
}

# File names reach gnuplot as data, never as code: each plot is drawn under
# exactly its name, and names with control characters are refused.
plot_names() {
  shared full.jsonl
  local hostile_names=(
    "runs';print system('touch pwned');'.png"
    'x"; system("touch pwned"); ".png'
    '$(touch pwned).png'
    '`touch pwned`.png'
    '|touch pwned.png'
    "@ARG1 eval 'system(\"touch pwned\")'.png"
  )
  cp full.jsonl "runs';print system('touch pwned');'.jsonl"
  for name in "${hostile_names[@]}"; do
    expect_status 0 "${zel_run[@]}" report "runs';print system('touch pwned');'.jsonl" --plot "$name"
    [[ $(head -c 8 "./$name" | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] ||
      fail "no PNG named $name"
  done
  for name in $'a.png\nsystem("touch pwned")' $'tab\t.png' $'bell\a.png'; do
    expect_status 2 "${zel_run[@]}" report full.jsonl --plot "$name"
    grep -q "the plot's file name \".*\" holds a control character" err.txt || fail "$(cat err.txt)"
    [[ ! -e $name ]] || fail "a plot was drawn under a name with a control character"
  done
  cp full.jsonl $'new\nline.jsonl'
  expect_status 2 "${zel_run[@]}" report $'new\nline.jsonl' --plot plot.png
  grep -q "the batch file name \".*\" holds a control character" err.txt || fail "$(cat err.txt)"
  [[ ! -e pwned ]] || fail "a file name ran a command"
}

# Batches of DIMACS files: a folder (compressed files among them, other files
# skipped), a list, a pattern; the same workers, resume, shards, summary,
# report and verify. Each line names its file and its hash.
runs_of_files() { without_times "$@" | sort; }
cnf=(--fuel 100000000000)
dimacs_files() {
  shared full.jsonl
  mkdir -p set
  cp "$satlib"/uf20-91/uf20-0{1,2,3,4,5,6,7,8,9}.cnf set/
  gzip -c "$satlib/uf20-91/uf20-010.cnf" >set/uf20-010.cnf.gz
  echo "not an instance" >set/README
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" --dimacs-dir set --jobs 4 --out set.jsonl
  [[ $(wc -l <set.jsonl) == 10 && $(count '"outcome":"solved","verified":true' set.jsonl) == 10 ]] ||
    fail "the folder's runs: $(cat set.jsonl)"
  grep -qE "^solved +10 " err.txt || fail "summary of the folder: $(cat err.txt)"
  for file in set/uf20-01.cnf set/uf20-010.cnf.gz; do
    grep -qF "{\"file\":\"$file\",\"file_sha256\":\"$(sha256sum "$file" | cut -d' ' -f1)\",\"seed\":\"$(printf '0%.0s' {1..64})\"," \
      set.jsonl || fail "no line of $file with its hash"
  done
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" set/uf20-0{1,2,3}.cnf --out list.jsonl
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" --dimacs-glob 'set/uf20-0[123].cnf' \
    --out glob.jsonl
  diff <(runs_of_files list.jsonl) <(runs_of_files glob.jsonl) >/dev/null ||
    fail "a list and a pattern differ"
  # Their runs are the same, though of batches of other files.
  other_files() { sed -E 's/,"batch_files":[0-9]*,"batch_files_sha256":"[0-9a-f]*"//' "$@"; }
  diff <(other_files list.jsonl | runs_of_files) \
    <(grep -E 'uf20-0[123].cnf"' set.jsonl | other_files | runs_of_files) \
    >/dev/null || fail "a list and a folder differ"
  # Shards split the sorted files; a resume makes only what is missing.
  for shard in 0 1; do
    expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" --dimacs-dir set --shard $shard/2 \
      --out files$shard.jsonl
  done
  diff <(runs_of_files files0.jsonl files1.jsonl) <(runs_of_files set.jsonl) >/dev/null ||
    fail "the shards of a folder differ from the whole"
  head -n 7 set.jsonl >resumed.jsonl
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" --dimacs-dir set --out resumed.jsonl
  diff <(runs_of_files resumed.jsonl) <(runs_of_files set.jsonl) >/dev/null ||
    fail "the resumed folder differs"
  # verify makes them again, and names a file whose content has changed.
  expect_status 0 "${zel_run[@]}" verify set.jsonl
  grep -q "10 runs made again, 0 differ" out.txt || fail "verify of files: $(cat out.txt)"
  cp set/uf20-02.cnf set/uf20-02.saved
  sed -i 's/^c.*/c changed/' set/uf20-02.cnf
  expect_status 1 "${zel_run[@]}" verify set.jsonl
  grep -q '^file "set/uf20-02.cnf": file_sha256 differs: recorded "[0-9a-f]*", re-run "[0-9a-f]*"$' \
    out.txt || fail "verify of a changed file: $(cat out.txt)"
  cp set.jsonl before.copy
  expect_status 2 "${zel_run[@]}" batch "${cnf[@]}" --dimacs-dir set --out set.jsonl
  grep -q 'holds file "set/uf20-02.cnf" with other contents: the file has changed since' err.txt ||
    fail "a resume over a changed file: $(cat err.txt)"
  cmp -s set.jsonl before.copy || fail "the refused resume changed set.jsonl"
  mv set/uf20-02.saved set/uf20-02.cnf
  expect_status 0 "${zel_run[@]}" report set.jsonl full.jsonl --plot files.png
  [[ $(head -c 8 files.png | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] || fail "no cactus plot"
}

# A file that is no DIMACS is a run with its fault; one that takes too long
# times out; files and nonces do not mix; a pattern must match.
dimacs_faults() {
  mkdir -p set
  printf 'p cnf 3 1\n1 -4 0\n' >bad.cnf
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" bad.cnf "$satlib/uuf50-218/uuf50-01.cnf" \
    --timeout 0.2 --out odd.jsonl
  grep -q '"file":"bad.cnf",.*"outcome":"error","message":".*DIMACS line 2: literal -4 is beyond' \
    odd.jsonl || fail "a malformed file: $(cat odd.jsonl)"
  grep -q '"file":"[^"]*uuf50-01.cnf",.*"timeout":0.2,.*"outcome":"timed_out",' odd.jsonl ||
    fail "a run over the time limit: $(cat odd.jsonl)"
  expect_status 0 "${zel_run[@]}" verify odd.jsonl
  grep -q "1 runs made again, 1 timed out (checked, not made again), 0 differ" out.txt ||
    fail "verify of odd.jsonl: $(cat out.txt)"
  expect_status 2 "${zel_run[@]}" batch "${cnf[@]}" bad.cnf --nonces 0..2
  grep -q "give --seed, --track and --nonces, or DIMACS files" err.txt || fail "$(cat err.txt)"
  expect_status 2 "${zel_run[@]}" batch "${cnf[@]}" --dimacs-glob 'set/none*.cnf'
  grep -q 'no file matches "set/none\*.cnf"' err.txt || fail "$(cat err.txt)"
}

# A batch of files records its folder, which verify and a resume read
# relative paths from, wherever they run; a line without one (made before
# folders were recorded) is read from the current folder.
file_folders() {
  local here=$PWD
  mkdir -p set elsewhere
  cp "$satlib"/uf20-91/uf20-0{1,2,3}.cnf set/
  (cd set && "${zel_run[@]}" batch "${cnf[@]}" uf20-01.cnf uf20-02.cnf --out ../folder.jsonl) \
    2>err.txt || fail "a batch in set/: $(cat err.txt)"
  grep -q "{\"file\":\"uf20-01.cnf\",.*,\"folder\":\"$here/set\"," folder.jsonl ||
    fail "no folder in $(cat folder.jsonl)"
  (cd / && "${zel_run[@]}" verify "$here/folder.jsonl") >out.txt 2>&1 ||
    fail "verify from /: $(cat out.txt)"
  grep -q "2 runs made again, 0 differ" out.txt || fail "verify from /: $(cat out.txt)"
  (cd elsewhere && "${zel_run[@]}" batch "${cnf[@]}" ../set/uf20-0{1,2,3}.cnf --out ../folder.jsonl) \
    2>err.txt || fail "a resume from elsewhere/: $(cat err.txt)"
  [[ $(wc -l <folder.jsonl) == 3 ]] || fail "the resume made runs again: $(cat folder.jsonl)"
  grep -q "{\"file\":\"../set/uf20-03.cnf\",.*,\"folder\":\"$here/elsewhere\"," folder.jsonl ||
    fail "the resumed run: $(tail -n1 folder.jsonl)"
  sed -E 's/,"folder":"[^"]*"//' folder.jsonl | head -n 2 >unfoldered.jsonl
  (cd set && "${zel_run[@]}" verify ../unfoldered.jsonl) >out.txt 2>&1 ||
    fail "verify of lines without a folder: $(cat out.txt)"
  grep -q "2 runs made again, 0 differ" out.txt || fail "verify without a folder: $(cat out.txt)"
}

# A refutation is an answer: an empty clause and two complementary units
# are UNSATISFIABLE, confirmed by the runner's unit propagation, and count
# as solved beside a satisfiable file.
answers() {
  local answers=("$data/batch/empty_clause.cnf" "$data/solve/conflict.cnf" "$data/solve/unit.cnf")
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" "${answers[@]}" --out answers.jsonl
  [[ $(count '"answer":"UNSATISFIABLE","outcome":"conflict","verified":true,"refuted_by_unit_propagation":true,' answers.jsonl) == 2 &&
    $(count '"answer":"SATISFIABLE","outcome":"solved","verified":true,' answers.jsonl) == 1 &&
    $(count '"violation"' answers.jsonl) == 0 ]] || fail "refutations recorded as: $(cat answers.jsonl)"
  grep -q "^solved 3 of 3: 1 SATISFIABLE, 2 UNSATISFIABLE$" err.txt || fail "batch summary: $(cat err.txt)"
  expect_status 0 "${zel_run[@]}" report answers.jsonl --group-by settings
  grep -q "^solved 3 of 3: 1 SATISFIABLE, 2 UNSATISFIABLE$" out.txt || fail "report: $(cat out.txt)"
  # Lines written before lines said their answer are read as they are: a
  # conflict there is unconfirmed for report, verify confirms it by the re-run
  # and a resume makes nothing again.
  sed -E -e 's/"answer":"[A-Z]+",//; s/"refuted_by_unit_propagation":(true|false),//' \
    -e 's/"outcome":"conflict","verified":true,(.*"solution":"[^"]*"),/"outcome":"conflict","verified":false,\1,"violation":"clause 1 is not satisfied",/' \
    answers.jsonl >old.jsonl
  [[ $(count '"answer"' old.jsonl) == 0 && $(count '"violation"' old.jsonl) == 2 ]] || fail "old lines: $(cat old.jsonl)"
  expect_status 0 "${zel_run[@]}" report old.jsonl --group-by settings
  grep -q "^solved 1 of 3: 1 SATISFIABLE, 0 UNSATISFIABLE$" out.txt || fail "report of old lines: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" verify old.jsonl
  grep -q "3 runs made again, 0 differ" out.txt || fail "verify of old lines: $(cat out.txt)"
  cp old.jsonl before.copy
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" "${answers[@]}" --out old.jsonl
  cmp -s old.jsonl before.copy || fail "a resume over old lines changed them"
}

# report compares what differs: two budgets by file, each labelled, side by
# side, each family apart; a group that solved nothing is plotted too. The
# summary shows what is there: no empty rows, fuel in three digits (the CSV
# keeps it exact), PAR-2 at twice the time limit, repeats bounded.
report_groups() {
  shared full.jsonl ample.jsonl
  local solved median
  solved=$(count '"outcome":"solved","verified":true' full.jsonl)
  expect_status 0 "${zel_run[@]}" report full.jsonl ample.jsonl --plot budgets.png
  grep -q "^grouped by file " out.txt || fail "the grouping of two budgets: $(cat out.txt)"
  for file in full ample; do
    grep -q "^$file.jsonl: 24 runs$" out.txt && grep -qE "^$file.jsonl +24 " out.txt ||
      fail "no table or row of $file.jsonl: $(cat out.txt)"
  done
  [[ $(head -c 8 budgets.png | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] || fail "no plot of two budgets"
  expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" "$satlib"/uf20-91/uf20-0{1,2}.cnf \
    "$satlib"/uf50-218/uf50-0{1,2,3}.cnf --out families.jsonl
  expect_status 0 "${zel_run[@]}" report families.jsonl
  grep -q "^grouped by family " out.txt && grep -qE "^uf20-91 +2 +2 +0 " out.txt &&
    grep -qE "^uf50-218 +3 +3 +0 " out.txt || fail "families: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" batch --seed $seed --nonces 0..2 --timeout 0.05 \
    --track num_variables=20,clauses_to_variables_permille=10000 --fuel 100000000000 \
    --out timed.jsonl
  expect_status 0 "${zel_run[@]}" report timed.jsonl --plot unsolved.png
  [[ $(head -c 8 unsolved.png | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] ||
    fail "no plot of runs that all timed out: $(cat err.txt)"
  grep -q "^PAR-2 (unsolved runs at twice their limit): fuel 200G, seconds 0.1000$" out.txt ||
    fail "PAR-2 of runs that timed out: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" report full.jsonl
  ! grep -qE "^(conflict|error|memory_exhausted|crashed|timed_out) " out.txt ||
    fail "empty rows: $(cat out.txt)"
  grep -qE "^solved +$solved +[0-9.]+[kMG] +[0-9.]+[kMG] " out.txt || fail "fuel figures: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" report full.jsonl --csv
  median=$(grep '"outcome":"solved"' full.jsonl | grep -o '"fuel_used":[0-9]*' | cut -d: -f2 |
    sort -n | sed -n "$(((solved + 1) / 2))p")
  [[ $(head -n 1 out.txt) == group,row,runs,satisfiable,unsatisfiable,fuel_median,* &&
    $(grep -c '^"full.jsonl",' out.txt) == 3 ]] &&
    grep -q "^\"full.jsonl\",solved,$solved,$solved,0,$median," out.txt || fail "CSV: $(cat out.txt)"
  { grep '"nonce":[0-9]*[02468],' full.jsonl; cat full.jsonl; } >twice.jsonl
  expect_status 0 "${zel_run[@]}" report twice.jsonl
  grep -q "^runs recorded more than once: 0 2 4 6 8 10 12 14 16 18 and 2 more$" out.txt ||
    fail "repeats: $(cat out.txt)"
}

# merge takes the shard files of one batch whole: every run once, the
# shards that lack runs named for resubmission, foreign lines refused.
merge_shards() {
  shared full.jsonl
  local hash part shard name case
  hash=$(sha256sum "$module" | cut -d' ' -f1)
  mkdir -p set
  cp "$satlib"/uf20-91/uf20-0{1,2,3,4,5,6,7,8,9}.cnf "$satlib/uf20-91/uf20-010.cnf" set/
  # merge takes the shard files of one batch whole. Four shards of a range
  # that starts at 3, so that they hold 5, 5, 5 and 6 nonces (3, 7, ..., 23).
  part=("${quick[@]}" --nonces 3..24 --jobs 2)
  for shard in 0 1 2 3; do
    expect_status 0 "${zel_run[@]}" batch "${part[@]}" --shard $shard/4 --out part$shard.jsonl
  done
  expect_status 0 "${zel_run[@]}" merge part{0,1,2,3}.jsonl part2.jsonl --out merged.jsonl
  grep -q "^5 runs recorded twice alike, kept once: nonce " out.txt &&
    grep -q "^whole: 21 runs of the batch (the nonces 3..24, 4 shards), each once, in merged.jsonl$" out.txt ||
    fail "merge of the whole batch: $(cat out.txt)"
  [[ $(cut -d, -f1 merged.jsonl | tr -dc '0-9\n' | paste -sd' ') == "$(seq -s' ' 3 23)" ]] ||
    fail "merged.jsonl is not every nonce once, in order: $(cut -d, -f1 merged.jsonl)"
  expect_status 0 "${zel_run[@]}" verify merged.jsonl
  grep -q "21 runs made again, 0 differ" out.txt || fail "verify of the merged batch: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" report merged.jsonl
  grep -q "^merged.jsonl: 21 runs" out.txt || fail "report of the merged batch: $(cat out.txt)"
  # A lost shard and a shard cut short are named, for resubmission; nothing is
  # written. Their resubmission (a resume for the cut one) makes the batch whole.
  grep -E '^\{"nonce":(3|7),' part3.jsonl >cut3.jsonl
  expect_status 3 "${zel_run[@]}" merge part0.jsonl part2.jsonl cut3.jsonl part1-lost.jsonl \
    --out incomplete.jsonl
  grep -q '"part1-lost.jsonl" does not exist: taken as holding no runs' err.txt &&
    grep -q "^shard 1/4: 5 of 5 runs missing (nonces 5, 9, 13, 17, 21)$" out.txt &&
    grep -q "^shard 3/4: 4 of 6 runs missing (nonces 11, 15, 19, 23)$" out.txt &&
    grep -q "^incomplete: 9 of 21 runs of the batch (the nonces 3..24, 4 shards) missing, from 2 of the shards; resubmit them with --array=1,3$" out.txt ||
    fail "merge of an incomplete batch: $(cat out.txt err.txt)"
  [[ ! -e incomplete.jsonl ]] || fail "an incomplete batch was written"
  expect_status 0 "${zel_run[@]}" batch "${part[@]}" --shard 3/4 --out cut3.jsonl
  expect_status 0 "${zel_run[@]}" merge part0.jsonl part1.jsonl part2.jsonl cut3.jsonl --out merged.jsonl
  # A range of 10^12 nonces is checked by arithmetic, not nonce by nonce.
  sed 's/"batch_nonces":"3..24"/"batch_nonces":"3..1000000000003"/' part{0,1,2,3}.jsonl >huge.jsonl
  expect_status 3 "${zel_run[@]}" merge huge.jsonl --out huge_merged.jsonl
  grep -q "^shard 0/4: 249999999995 of 250000000000 runs missing (nonces 24, 28, .*, 60, \.\.\.)$" out.txt &&
    grep -q "^incomplete: 999999999979 of 1000000000000 runs" out.txt || fail "merge of 10^12 nonces: $(cat out.txt)"
  # Lines that are not of the batch are refused, named by file and line: of
  # another range, another module, written before shards were recorded, or a
  # run recorded again with other figures.
  { cat part0.jsonl; head -n 1 full.jsonl; } >foreign_range.jsonl
  sed "s/\"sha256\":\"$hash\"/\"sha256\":\"$(printf 'f%.0s' {1..64})\"/" part1.jsonl >foreign_module.jsonl
  sed -E 's/,"shard":"[^"]*"//' part1.jsonl >unsharded.jsonl
  sed '1{s/"verified":true/"verified":false/;t;s/"verified":false/"verified":true/}' part2.jsonl \
    >conflicting.jsonl
  for case in \
    'foreign_range|line 6: nonce [0-9]* is of shard 0/1 of the nonces 0..24, another batch than that of "part0.jsonl" line 1 (the nonces 3..24, 4 shards)$' \
    'foreign_module|line 1: nonce [0-9]* is made by another module, .*, not ' \
    'unsharded|line 1: nonce [0-9]* records no shard' \
    'conflicting|line 1: nonce [0-9]* is recorded again, and its verified differs from the line at "part2.jsonl" line 1'; do
    name=${case%%|*}
    expect_status 2 "${zel_run[@]}" merge part0.jsonl part2.jsonl $name.jsonl --out refused.jsonl
    grep -q "^zel-run merge: \"$name.jsonl\" ${case#*|}" err.txt || fail "merge of $name.jsonl: $(cat err.txt)"
    [[ ! -e refused.jsonl ]] || fail "merge of $name.jsonl wrote its output"
  done
  # Batches of files: the shards know how many files their batch has.
  for shard in 0 1 2; do
    expect_status 0 "${zel_run[@]}" batch "${cnf[@]}" --dimacs-dir set --shard $shard/3 --out fileshard$shard.jsonl
  done
  expect_status 3 "${zel_run[@]}" merge fileshard0.jsonl fileshard2.jsonl --out files.jsonl
  grep -q "^shard 1/3: 3 of 3 runs missing$" out.txt &&
    grep -q "^incomplete: 3 of 10 runs of the batch (10 files listed with sha256 [0-9a-f]*, 3 shards) missing, from 1 of the shards; resubmit them with --array=1$" out.txt ||
    fail "merge of files: $(cat out.txt)"
  expect_status 0 "${zel_run[@]}" merge fileshard{0,1,2}.jsonl --out files.jsonl
  expect_status 0 "${zel_run[@]}" verify files.jsonl --sample 3
  grep -q "3 runs made again, 0 differ" out.txt || fail "verify of the merged files: $(cat out.txt)"
}

case $section in
  quick_batch | slow_batch | full_lines | solve_nonce | rerun | shards | interrupted | \
    time_limit | module_error | verify | memory_limit | unrecorded_memory_limit | report | \
    foreign_out | lock | module_identity | timed_out_line | plot_names | dimacs_files | \
    dimacs_faults | file_folders | answers | report_groups | merge_shards)
    "$section"
    ;;
  *) fail "no such section" ;;
esac
echo "$section: passed"
