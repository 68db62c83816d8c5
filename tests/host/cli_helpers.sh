# Helpers of the zel-run end-to-end scripts (sourced): each command's
# standard output goes to out.txt and its standard error to err.txt.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect_status() { # STATUS COMMAND...
  local want=$1 status=0
  shift
  "$@" >out.txt 2>err.txt || status=$?
  [[ $status == "$want" ]] || fail "$* exited with $status, expected $want: $(head -c 4000 out.txt err.txt)"
}
