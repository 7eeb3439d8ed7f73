#!/usr/bin/env bash
# Runs the already built suite in build/ ROUNDS times beside HOGS CPU-bound processes, to show
# whether the tests hold on a busy machine; builds nothing. Ends with how often each test failed.
#
#   scripts/stress-tests.sh [ROUNDS] [HOGS]     (defaults: 5 rounds, 2 x nproc hogs)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2

jobs=$(nproc)
rounds=${1:-5}
hogs=${2:-$((2 * jobs))}
if ! [[ $rounds =~ ^[0-9]+$ && $hogs =~ ^[0-9]+$ ]] || ((rounds < 1)); then
  echo "usage: scripts/stress-tests.sh [ROUNDS] [HOGS]" >&2
  exit 2
fi
if [[ ! -f build/CTestTestfile.cmake ]]; then
  echo "no built suite in build/: run scripts/build.sh build first" >&2
  exit 2
fi

work=$(mktemp -d)
hog_pids=()
ctest_pid=
cleanup() {
  trap - EXIT INT TERM
  [[ -n $ctest_pid ]] && kill -- "-$ctest_pid" 2>/dev/null
  ((${#hog_pids[@]})) && kill "${hog_pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT TERM

for ((i = 0; i < hogs; i++)); do
  (while :; do :; done) &
  hog_pids+=($!)
done
echo "$hogs CPU-bound processes started; load: $(cut -d' ' -f1-3 /proc/loadavg)"

for ((round = 1; round <= rounds; round++)); do
  echo "=== round $round of $rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
  log=$work/round-$round.log
  # A session of its own, so that an interrupted run ends every test it started.
  # shellcheck disable=SC2016  # $1 is the inner shell's
  setsid bash -c 'cd build && exec ctest --output-on-failure -j "$1" --timeout 300' _ "$jobs" \
    >"$log" 2>&1 &
  ctest_pid=$!
  wait "$ctest_pid"
  ctest_pid=
  # A verdict line: "  3/120 Test  #17: name ......   Passed    0.12 sec" or "...***Failed ..."
  awk -v round="$round" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      name = $0
      sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
      sub(/ .*/, "", name)
      if ($0 ~ /\*\*\*Skipped/) verdict = "skipped"
      else if ($0 ~ / Passed +[0-9.]+ sec/) verdict = "passed"
      else verdict = "failed"
      print name, verdict
    }' "$log" >"$work/verdicts-$round"
  if grep -q ' failed$' "$work/verdicts-$round"; then
    cat "$log"
  else
    grep -E '^[0-9]+% tests passed' "$log"
  fi
done

echo "=== $rounds round(s) beside $hogs CPU-bound processes; load: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$work"/verdicts-* | awk '
  $2 == "passed" { passed++ }
  $2 == "skipped" { skipped++ }
  $2 == "failed" { failed++; count[$1]++ }
  END {
    for (t in count) printf "%s failed %d time(s)\n", t, count[t]
    printf "%d passed, %d failed%s\n", passed, failed, skipped ? sprintf(" (%d skipped)", skipped) : ""
    exit (failed > 0)
  }'
