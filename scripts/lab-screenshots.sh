#!/usr/bin/env bash
# Makes the guide's pictures of the lab's window (docs/lab-*.png): the window
# test's decay and absorption against the simulator, under a virtual X server,
# each picture taken at its moment (idle, the decay counting, the decay fitted
# on its semi-log axis, the absorption fitted, a decay as ln(R − B) with a
# range dragged, a double decay with its two terms, a class's three groups
# over each other and their table, the report's group and note typed and the
# report's first page, lab-report.png); then the German window with a decay
# fitted and the Poisson test, at 100 % on a screen of 1600 x 1000 and at
# 200 % on the same screen (lab-de-*.png, lab-de-*-200.png).
# Usage: scripts/lab-screenshots.sh [build-dir] [out-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build-test}")
out=$(realpath -m "${2:-$root/docs}")
mkdir -p "$out"
export GEIGER_LAB_SHOTS=$out
export GEIGER_SIM=$build/sim/geiger-sim GEIGER_MEASURE=$build/measure/geiger-measure GEIGER_CONSOLE=$build/geiger
xvfb-run -a -s '-screen 0 1280x1024x24 -nolisten tcp' \
  "$build/tests/lab/tst_labwindow" decayFromStartToFit absorptionAsksForEachValue rangeDraggedOnTheGraph \
    classOpenedAtOnce reportFromTheWindow
for scale in 1 2; do
  QT_SCALE_FACTOR=$scale QT_LOGGING_RULES='qt.qpa.*=false' xvfb-run -a -s '-screen 0 1600x1000x24 -nolisten tcp' \
    "$build/tests/lab/tst_labscreen" germanShots
done
ls -l "$out"/lab-*.png
