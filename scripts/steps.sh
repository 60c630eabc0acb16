# Sourced by the scripts: runs the steps of a build or test with their output
# in a log file of their own (build/logs/), and says in one line how each went.
# On failure the line names the log and the log's tail follows, so that a run
# without a terminal (CI) still shows why.
logs=build/logs
mkdir -p "$logs"

# step NAME LOG COMMAND...: runs COMMAND with its output in LOG; prints
# "NAME: ok" or, on failure, "NAME: failed (log: LOG)" and the log's last lines,
# and ends the script with COMMAND's status.
step() {
  local name=$1 log=$2 rc=0
  shift 2
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "$name: ok"
    return 0
  fi
  echo "$name: failed with status $rc (log: $log); its last lines:"
  tail -n "${TAIL_LINES:-40}" "$log" | sed 's/^/  | /'
  exit "$rc"
}

# ctest_step NAME LOG DIR [ENV=VALUE...]: runs every test of the build in DIR
# with the log in LOG; prints ctest's summary line, the counts in a line
# "NAME: N passed, N failed, N skipped", and on failure the output of each failed
# test and ctest's list of them. Adds the counts to tests_passed and friends.
tests_passed=0 tests_failed=0 tests_skipped=0
ctest_step() {
  local name=$1 log=$2 dir=$3 rc=0
  shift 3
  (cd "$dir" && env "$@" ctest --output-on-failure -j "$(nproc)") >"$log" 2>&1 || rc=$?
  local total failed skipped
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  failed=$(sed -n 's/.* \([0-9]*\) tests failed out of .*/\1/p' "$log" | tail -n 1)
  skipped=$(awk '/^The following tests did not run:/ { on = 1; next } on && /^\t/ { n++; next } { on = 0 } END { print n + 0 }' "$log")
  if [ -z "$total" ]; then
    echo "$name: ctest gave no summary (log: $log); its last lines:"
    tail -n "${TAIL_LINES:-40}" "$log" | sed 's/^/  | /'
    exit "$((rc ? rc : 1))"
  fi
  grep -E '^[0-9]+% tests passed' "$log" | tail -n 1
  echo "$name: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
  tests_passed=$((tests_passed + total - failed - skipped))
  tests_failed=$((tests_failed + failed))
  tests_skipped=$((tests_skipped + skipped))
  if [ "$rc" -ne 0 ]; then
    echo "$name: failed (log: $log); the output of the failed tests:"
    # A failed test's output stands between its status line and the next one.
    awk -v most="${FAILED_LINES:-300}" '/^ *[0-9]+\/[0-9]+ Test +#/ { on = /\*\*\*/ }
         /^[0-9]+% tests passed/ { on = 0 }
         on && n++ < most { print "  | " $0 }' "$log"
    sed -n '/^The following tests FAILED:/,$p' "$log" | sed 's/^/  | /'
    exit "$rc"
  fi
}
