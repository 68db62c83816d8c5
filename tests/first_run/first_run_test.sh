#!/usr/bin/env bash
# What a newcomer meets first, before and around a build:
#   first_run_test.sh ROOT SCRATCH_DIR [demo]
# scripts/setup says what it installs and shows apt's progress (dpkg,
# dpkg-query, apt-get and id stand in for the real ones, which would change
# the machine); ./zel build without a preset lists the presets; ./zel bench
# --help prints the benchmark's options without building; with "demo", the
# main job of the native build exits 0 with one closing line.
set -euo pipefail
root=$1
scratch=$2
demo=${3:-}
rm -rf "$scratch"
mkdir -p "$scratch/bin"
cd "$scratch"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A machine that lacks cmake and qemu-user, is root and has arm64 already.
stub() { # NAME BODY
  printf '#!/bin/sh\n%s\n' "$2" >"bin/$1"
  chmod +x "bin/$1"
}
stub dpkg-query 'for last; do :; done; case $last in cmake | qemu-user) exit 1 ;; esac; printf "ii "'
stub dpkg 'echo arm64'
stub id 'echo 0'
stub apt-get 'echo "apt-get $*"; [ "$1" = install ] && echo "Setting up cmake (3.25.1-1) ..."; exit 0'
status=0
PATH="$scratch/bin:$PATH" "$root/scripts/setup" >out.txt 2>err.txt || status=$?
[[ $status == 0 && ! -s out.txt ]] || fail "setup exited $status, printed $(cat out.txt err.txt)"
grep -q "^setup: installing 2 Debian packages that the build needs" err.txt ||
  fail "setup does not say what it installs: $(cat err.txt)"
grep -qx "  qemu-user cmake" err.txt || fail "setup does not name the packages: $(cat err.txt)"
grep -qx "apt-get install -y qemu-user cmake" err.txt || fail "apt's output is hidden: $(cat err.txt)"
grep -qx "Setting up cmake (3.25.1-1) ..." err.txt || fail "apt's progress is hidden: $(cat err.txt)"
grep -qx "setup: done, 2 packages installed" err.txt || fail "no closing line: $(cat err.txt)"

# ./zel build lists the presets instead of a shell's complaint.
status=0
"$root/zel" build >out.txt 2>err.txt || status=$?
[[ $status == 2 ]] || fail "./zel build exited $status"
[[ "$(cat err.txt)" == "usage: ./zel build PRESET, one of:
  native
  aarch64
  native-asan
  native-tsan" ]] || fail "./zel build said: $(cat err.txt)"

# ./zel bench --help: the options, nothing built (a build would report on
# standard error) and nothing looked up.
status=0
PATH="$scratch/bin:$PATH" "$root/zel" bench --help >out.txt 2>err.txt || status=$?
[[ $status == 0 && ! -s err.txt ]] || fail "./zel bench --help exited $status: $(cat err.txt)"
grep -q "^usage: compare_solvers.py" out.txt || fail "no help: $(cat out.txt)"

if [[ $demo == demo ]]; then
  status=0
  "$root/zel" native >out.txt 2>err.txt || status=$?
  [[ $status == 0 ]] || fail "./zel native exited $status: $(tail -n 3 err.txt)"
  grep -q "^s SATISFIABLE$" out.txt || fail "no answer: $(tail -n 3 out.txt)"
  [[ "$(tail -n 1 err.txt)" == "./zel native: solved a generated challenge (1000 variables, ratio 4.0) with the native module; the assignment is verified" ]] ||
    fail "the closing line: $(tail -n 1 err.txt)"
fi
echo "first run: all passed"
