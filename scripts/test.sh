#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest under a
# virtual X server (most tests need none; the end-to-end runs do).
# Extra arguments go to ctest, e.g. scripts/test.sh -LE slow
#
# GEIGER_SANITIZE=1 builds the same suite with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer in build-asan/ and fails on any report, also
# one from a program a test starts (the console, the simulator): their reports
# go to files, printed at the end. Leaks inside system libraries are suppressed
# in scripts/lsan.supp; ours never are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" test

if [ "${GEIGER_SANITIZE:-0}" = 1 ]; then
  dir=$root/build-asan
  bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DGEIGER_SANITIZE=ON ${GEIGER_CMAKE_ARGS:-}
  reports=$dir/sanitizer-reports
  rm -rf "$reports"; mkdir -p "$reports"
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:log_path=$reports/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
else
  dir=$root/build-test
  bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug ${GEIGER_CMAKE_ARGS:-}
  reports=
fi

cd "$dir"
status=0
# Four suites at a time: most of them wait on a clock or a simulated counter
# rather than compute, so four fit two cores too (GEIGER_TEST_JOBS to change).
xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' ctest --output-on-failure -j"${GEIGER_TEST_JOBS:-4}" "$@" || status=$?

if [ -n "$reports" ]; then
  # AddressSanitizer and LeakSanitizer write to the files; UndefinedBehaviorSanitizer
  # writes to standard error, which CTest keeps in its log.
  found=$(find "$reports" -type f | sort)
  ub=$(grep -n 'runtime error:' Testing/Temporary/LastTest.log || true)
  if [ -n "$found" ] || [ -n "$ub" ]; then
    for f in $found; do echo "==== $f"; cat "$f"; done
    [ -z "$ub" ] || printf '==== undefined behaviour (Testing/Temporary/LastTest.log)\n%s\n' "$ub"
    echo "sanitizers: reports found, see above" >&2
    status=1
  else
    echo "sanitizers: no reports"
  fi
fi
exit $status
