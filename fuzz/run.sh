#!/usr/bin/env bash
# Runs the fuzz harnesses of a fuzz build (cmake -DTIDEWELL_FUZZ=ON with
# clang): each one for SECONDS (default 30) from its seed corpus in
# fuzz/corpus/ plus what earlier runs in the same build folder found, except
# the HTTP one, which replays its corpus once (each input is one loopback
# transfer). Runs as many harnesses at a time as there are cores. Prints each
# harness's run count and coverage; exits 1 when any harness reports a fault,
# keeping the input in BUILD_DIR/artifacts/.
# Usage: fuzz/run.sh [BUILD_DIR] [SECONDS] [HARNESS...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/fuzz}
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(base64 cp1252 datetime settings serverlist autostart sntp http synclog ntske ntsanswer)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts" "$build/logs"

# Runs one harness; leaves its summary line in logs/<harness>.result.
run_one() {
  local h=$1 bin=$build/bin/${1}_fuzz seeds=fuzz/corpus/$1 log=$build/logs/$1.log start=$SECONDS
  if [ "$h" = http ]; then
    # One pass over the seeds, nothing mutated.
    timeout 300 "$bin" -runs=0 -timeout=60 -artifact_prefix="$build/artifacts/$h-" "$seeds" \
      >"$log" 2>&1
  else
    mkdir -p "$build/corpus/$h"
    timeout $((seconds + 120)) "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$h-" "$build/corpus/$h" "$seeds" >"$log" 2>&1
  fi
  local rc=$?
  # The last status line: "#<runs> <event> cov: <edges> ft: <features> corp: ...".
  local last runs cov
  last=$(grep -E '^#[0-9]+[[:space:]]' "$log" | tail -n 1)
  runs=$(sed -nE 's/^#([0-9]+)[[:space:]].*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 edges, \2 features/p' <<<"$last")
  if [ $rc -eq 0 ]; then
    printf '%-11s ok    %8s runs  coverage %s  (%ds)\n' "$h" "${runs:-?}" "${cov:-?}" \
      $((SECONDS - start)) >"$build/logs/$h.result"
  else
    {
      printf '%-11s FAILED (exit %d) after %s runs; log %s\n' "$h" $rc "${runs:-?}" "$log"
      grep -E 'property failed|ERROR:|SUMMARY:|runtime error|Test unit written' "$log" | head -n 20
    } >"$build/logs/$h.result"
  fi
  return $rc
}

# As many harnesses at a time as there are cores.
parallel=$(nproc)
status=0
for h in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || status=1; done
  rm -f "$build/logs/$h.result"
  run_one "$h" &
done
while [ "$(jobs -rp | wc -l)" -gt 0 ]; do wait -n || status=1; done
wait || status=1
for h in "${harnesses[@]}"; do
  cat "$build/logs/$h.result" 2>/dev/null || { echo "$h: no result"; status=1; }
  grep -q ' ok ' "$build/logs/$h.result" 2>/dev/null || status=1
done
exit $status
