#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for the
# given number of seconds (default 60), starting from the seeds in
# fuzz/corpus/<target>/ plus what earlier runs found (build-fuzz/corpus/<target>/).
# Findings (crash-*, leak-*, timeout-*, oom-*) go to build-fuzz/findings/<target>/
# and make the script fail; logs to build-fuzz/logs/<target>.log.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
#   FUZZ_PARALLEL=N runs N targets at a time (default 1).
#   Reproduce a finding: build-fuzz/fuzz/fuzz_<target> build-fuzz/findings/<target>/crash-...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(framing terminal inifile strtoint csv)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

bash "$root/scripts/setup.sh" test
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DGEIGER_FUZZ=ON -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# Per target: longest input and extra limits. The terminal must stay small
# whatever it is fed, so its allocations are capped.
declare -A opts=(
  [framing]="-max_len=8192"
  [terminal]="-max_len=16384 -malloc_limit_mb=64"
  [inifile]="-max_len=4096"
  [strtoint]="-max_len=64"
  [csv]="-max_len=16384"
)

run() {
  local t=$1 exe=$build/fuzz/fuzz_$1
  local corpus=$build/corpus/$t findings=$build/findings/$t log=$build/logs/$t.log
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  # shellcheck disable=SC2086
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$exe" "$corpus" "$root/fuzz/corpus/$t" "${dict[@]}" ${opts[$t]} \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1 || true
  local runs found
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  found=$(find "$findings" -type f | wc -l)
  printf '%-9s %6ss %12s runs  corpus %5s  findings %s\n' "$t" "$seconds" "${runs:-?}" \
    "$(find "$corpus" -type f | wc -l)" "$found"
  [ "$found" -eq 0 ]
}

status=0
pids=()
for t in "${targets[@]}"; do
  run "$t" & pids+=($!)
  if [ ${#pids[@]} -ge "${FUZZ_PARALLEL:-1}" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ $status -eq 0 ] || echo "fuzz: findings in $build/findings (logs in $build/logs)" >&2
exit $status
