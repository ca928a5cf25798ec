#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest under a
# virtual X server (most tests need none; the end-to-end runs do).
# Extra arguments go to ctest, e.g. scripts/test.sh -LE slow
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" test
bash "$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=Debug ${GEIGER_CMAKE_ARGS:-}
cd "$root/build-test"
xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' ctest --output-on-failure -j2 "$@"
