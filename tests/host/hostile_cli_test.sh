#!/usr/bin/env bash
# Hostile input to zel-run that a command line alone cannot set up: FIFOs,
# decompression bombs, signals at chosen moments, file names with control
# characters, a full filesystem, symbolic links in a loop.
#   hostile_cli_test.sh CASE SCRATCH_DIR DATA_DIR ZEL_RUN...
# DATA_DIR is tests/host/data; ZEL_RUN the runner's command line (the
# emulator first when cross-built). Every command runs under a guard of
# `guard` seconds, so that a run that hangs fails instead of stalling.
set -euo pipefail
case=$1
scratch=$2
data=$3
shift 3
zel_run=("$@")
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
guard=60

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# STATUS COMMAND...: runs the command under the guard, with out.txt and
# err.txt its outputs, and checks its exit status.
expect_status() {
  local want=$1 status=0
  shift
  timeout -s KILL $guard "$@" >out.txt 2>err.txt </dev/null || status=$?
  [[ $status == "$want" ]] || fail "$* exited with $status, expected $want: $(cat out.txt err.txt)"
}
expect_in() { # FILE REGEX
  grep -qE -- "$2" "$1" || fail "$1 does not match '$2': $(cat "$1")"
}
expect_not_in() { # FILE REGEX
  if grep -qE -- "$2" "$1"; then fail "$1 matches '$2': $(cat "$1")"; fi
}

solve_data=$data/solve

# A process that ends within the guard, or is killed then.
wait_guarded() { # PID
  local pid=$1 waited=0
  while kill -0 "$pid" 2>/dev/null && ((waited < guard * 10)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" || true
    fail "process $pid did not end within $guard s"
  fi
}

# Waits until PID has started a worker (a child process), so that a signal
# sent then meets the runner inside its run.
wait_for_worker() { # PID
  local waited=0
  until pgrep -P "$1" >/dev/null; do
    ((waited < guard * 10)) || fail "process $1 started no worker"
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 0.3
}

case $case in

# The time and memory limits bound the runner's own reading: a worker reads
# the input under both, and a blocking read or an endless stream ends with
# the time limit.
limits_cover_reading)
  # 10^7 unit clauses in 3 KB: the reader's clauses alone would take 200 MB.
  units=$data/hostile/ten_million_units.cnf.zst
  expect_status 0 "${zel_run[@]}" solve --memory-limit 32M "$units"
  expect_in out.txt '^c outcome memory_exhausted$'
  expect_in out.txt '^c refused size [1-9][0-9]* alignment [1-9][0-9]*$'
  expect_in out.txt "^c the memory budget refused the runner's own memory for the challenge$"
  expect_not_in out.txt '^c (fuel_used|num_clauses) '
  expect_status 0 "${zel_run[@]}" batch --fuel 1000000 --memory-limit 32M "$units"
  expect_in out.txt '"outcome":"memory_exhausted","refused":\{"size":[1-9][0-9]*,"alignment":[1-9][0-9]*\},"verified":false,'
  # A FIFO that is never written, and 128 GiB of blanks from a 4 MB file
  # (2^11 copies of a frame of 64 MiB).
  mkfifo never_written.cnf
  cp "$data/hostile/blanks_64mib.zst" blanks.cnf.zst
  for _ in $(seq 11); do
    cat blanks.cnf.zst blanks.cnf.zst >doubled.zst
    mv doubled.zst blanks.cnf.zst
  done
  for input in never_written.cnf blanks.cnf.zst; do
    expect_status 0 "${zel_run[@]}" solve -t 1 --json "$input"
    expect_in out.txt '"time_limit":1\.0,.*"outcome":"timed_out","seconds":[0-9.e-]+\}$'
    expect_not_in out.txt 'num_variables'
  done
  ;;

# Every signal that ends a run from outside ends it with the interrupted
# answer: during the call (a search that cannot end) and while the input is
# read (a FIFO that is never written).
signals_answer)
  mkfifo never_written.cnf
  forever=(--fuel 1000000000000000 "$solve_data/all_sign_patterns.cnf")
  number() { kill -l "$1"; }
  for signal in HUP USR1 ALRM INT TERM; do
    for form in text json; do
      for input in call read; do
        args=("${forever[@]}")
        [[ $input == read ]] && args=(never_written.cnf)
        [[ $form == json ]] && args+=(--json)
        "${zel_run[@]}" solve "${args[@]}" >out.txt 2>err.txt </dev/null &
        pid=$!
        wait_for_worker $pid
        workers=$(pgrep -P $pid)
        kill -"$signal" $pid
        wait_guarded $pid
        status=0
        wait $pid || status=$?
        what="SIG$signal during the $input, $form"
        [[ $status == $((128 + $(number "$signal"))) ]] || fail "$what: status $status"
        expect_in err.txt '^zel-run solve: interrupted$'
        if [[ $form == json ]]; then
          [[ $(cat out.txt) == '{"answer":"UNKNOWN","outcome":"interrupted"}' ]] ||
            fail "$what: $(cat out.txt)"
        else
          [[ $(tail -n 1 out.txt) == 's UNKNOWN' ]] || fail "$what: $(cat out.txt)"
        fi
        for worker in $workers; do
          ! kill -0 "$worker" 2>/dev/null || fail "$what: worker $worker outlived the runner"
        done
      done
    done
  done
  # A signal the caller ignores (SIGHUP under nohup) stays ignored.
  (
    trap '' HUP
    exec "${zel_run[@]}" solve "${forever[@]}" >out.txt 2>err.txt </dev/null
  ) &
  pid=$!
  wait_for_worker $pid
  kill -HUP $pid
  sleep 0.5
  kill -0 $pid 2>/dev/null || fail "an ignored SIGHUP ended the solve"
  kill -INT $pid
  wait_guarded $pid
  status=0
  wait $pid || status=$?
  [[ $status == 130 && $(tail -n 1 out.txt) == 's UNKNOWN' ]] || fail "after SIGINT: $status"
  ;;

# Names reach text output escaped: a file name cannot add an answer line,
# a module path in a line cannot send the terminal a command.
names_escaped)
  forged=$'x\ns UNSATISFIABLE\nc.cnf'
  cp "$solve_data/example_b.cnf" "$forged"
  expect_status 10 "${zel_run[@]}" solve "$forged"
  [[ $(grep -c '^s ' out.txt) == 1 ]] || fail "more than one answer line: $(cat out.txt)"
  expect_in out.txt '^s SATISFIABLE$'
  expect_in out.txt '^c dimacs x\\ns UNSATISFIABLE\\nc\.cnf$'
  expect_status 2 "${zel_run[@]}" solve "$forged.none"
  [[ $(wc -l <err.txt) == 1 ]] || fail "a message of more than one line: $(cat err.txt)"
  # A line whose module is another build, at a path full of terminal
  # commands: verify names it in a note.
  expect_status 0 "${zel_run[@]}" batch --seed 0000000000000000000000000000000000000000000000000000000000000000 \
    --track num_variables=5,clauses_to_variables_permille=4267 --fuel 1000000 --nonces 0..1 --out runs.jsonl
  sed -E 's#"path":"[^"]*"#"path":"/m/lib\\u001b]0;owned\\u0007\\u001b[2J\\u009b31m.so"#; s#"sha256":"[0-9a-f]*"#"sha256":"0000"#' \
    runs.jsonl >"$(printf 'runs\e[2J.jsonl')"
  expect_status 0 "${zel_run[@]}" verify "$(printf 'runs\e[2J.jsonl')"
  expect_in out.txt '^note: runs recorded with lib\\x1b\]0;owned\\x07\\x1b\[2J\\xc2\\x9b31m\.so '
  expect_in out.txt '^runs\\x1b\[2J\.jsonl: 1 runs made again, 0 differ$'
  expect_status 0 "${zel_run[@]}" report "$(printf 'runs\e[2J.jsonl')"
  expect_in out.txt '^runs\\x1b\[2J\.jsonl: 1 runs$'
  for output in out.txt err.txt; do
    ! LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]\|\xc2[\x80-\x9f]' "$output" ||
      fail "$output holds a control character: $(cat -v "$output")"
  done
  ;;

# generate -o on a full filesystem leaves the file that was there, and says
# why. The filesystem is a small tmpfs mounted in a mount namespace of the
# test's own (as root, or in a user namespace where the system allows one).
generate_full_disk)
  unshare=(unshare --mount)
  [[ $(id -u) == 0 ]] || unshare=(unshare --user --map-root-user --mount)
  if ! "${unshare[@]}" true 2>/dev/null; then
    echo "SKIPPED: no mount namespace for a small filesystem (not root, no user namespaces)"
    exit 77
  fi
  mkdir full
  # shellcheck disable=SC2016
  "${unshare[@]}" bash -c '
    set -eu
    mount -t tmpfs -o size=64k tmpfs full
    echo "the earlier file" >full/out.cnf
    head -c 1M /dev/zero >full/fill 2>/dev/null || true
    status=0
    "$@" generate --seed 0000000000000000000000000000000000000000000000000000000000000000 \
      --track num_variables=2000,clauses_to_variables_permille=4000 -o full/out.cnf \
      >out.txt 2>err.txt || status=$?
    echo "$status" >status.txt
    cat full/out.cnf >kept.txt
    ls -A full >listed.txt' bash "${zel_run[@]}"
  [[ $(cat status.txt) == 1 ]] || fail "status $(cat status.txt): $(cat err.txt)"
  [[ $(cat err.txt) == 'zel-run generate: cannot write "full/out.cnf": No space left on device' ]] ||
    fail "message: $(cat err.txt)"
  [[ $(cat kept.txt) == "the earlier file" ]] || fail "the earlier file is now: $(head -c 100 kept.txt)"
  [[ $(cat listed.txt | tr '\n' ' ') == "fill out.cnf " ]] || fail "left behind: $(cat listed.txt)"
  ;;

# Arguments are checked before any work: a bad option refuses at once, even
# with an input that would never end. A symbolic link in a loop inside
# --dimacs-dir is skipped with a warning.
arguments_first)
  mkfifo never_written.cnf
  expect_status 2 "${zel_run[@]}" solve --fuel x never_written.cnf
  expect_in err.txt "^zel-run solve: --fuel: expected a whole number .*, found 'x'$"
  mkdir folder
  cp "$solve_data/example_b.cnf" folder/good.cnf
  ln -s loop.cnf folder/loop.cnf
  expect_status 0 "${zel_run[@]}" batch --fuel 1000000 --dimacs-dir folder
  expect_in err.txt '^zel-run batch: skipping "folder/loop.cnf": Too many levels of symbolic links$'
  [[ $(grep -c '"outcome":"solved"' out.txt) == 1 ]] || fail "not one solved run: $(cat out.txt)"
  ;;

*) fail "unknown case $case" ;;
esac
