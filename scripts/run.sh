#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console against the counter
# simulator. The console runs in run/ (its settings file run/brenk.ini keeps
# the measuring time between runs); the simulator stops when the console ends.
#   scripts/run.sh                      the console
#   scripts/run.sh lab [SIM SWITCHES]   the lab's window, geiger-lab, in the same
#                                       folder, e.g. lab --rate 3000 --half-life 2.5
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=geiger
if [ "${1:-}" = lab ]; then program=geiger-lab; shift; fi
bash "$root/scripts/setup.sh" run
GEIGER_TARGETS="$program geiger-sim" bash "$root/scripts/build.sh" "$root/build-run" -DCMAKE_BUILD_TYPE=RelWithDebInfo

mkdir -p "$root/run"
link="$root/run/ttyGEIGER"
"$root/build-run/sim/geiger-sim" --link "$link" "$@" > "$root/run/sim.out" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q '^ready' "$root/run/sim.out" 2>/dev/null && break; sleep 0.1; done

# Point the console at the simulator; keep an existing file's measuring time.
ini="$root/run/brenk.ini"
if [ -f "$ini" ] && grep -qi '^\s*\[COM\]' "$ini"; then
  awk -v port="$link" 'BEGIN{IGNORECASE=1} /^\s*\[/{s=($0 ~ /^\s*\[COM\]/)} s && /^\s*Port\s*=/{print "Port=" port; next} {print}' "$ini" > "$ini.new" && mv "$ini.new" "$ini"
else
  printf '[COM]\nPort=%s\n' "$link" >> "$ini"
fi
if [ "$program" = geiger-lab ]; then
  cd "$root/run" && "$root/build-run/lab/geiger-lab" --port "$link"
else
  cd "$root/run" && "$root/build-run/geiger"
fi
