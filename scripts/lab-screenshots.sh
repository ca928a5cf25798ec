#!/usr/bin/env bash
# Makes the guide's pictures of the lab's window (docs/lab-*.png): the window
# test's decay and absorption against the simulator, under a virtual X server,
# each picture taken at its moment (idle, the decay counting, the decay fitted
# on its semi-log axis, the absorption fitted).
# Usage: scripts/lab-screenshots.sh [build-dir] [out-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build-test}")
out=$(realpath -m "${2:-$root/docs}")
mkdir -p "$out"
export GEIGER_LAB_SHOTS=$out
export GEIGER_SIM=$build/sim/geiger-sim GEIGER_MEASURE=$build/measure/geiger-measure GEIGER_CONSOLE=$build/geiger
xvfb-run -a -s '-screen 0 1280x1024x24 -nolisten tcp' \
  "$build/tests/lab/tst_labwindow" decayFromStartToFit absorptionAsksForEachValue
ls -l "$out"/lab-*.png
