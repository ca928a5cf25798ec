#!/usr/bin/env bash
# Renders the console's window under a virtual X server and saves it as a PNG.
# Usage: scripts/screenshot.sh [build-dir] [out.png] [port | --feed FILE]
# Without a port the window comes up as after a failed opening (the error box
# is answered first, so the picture shows the window alone). With --feed the
# console is connected to a stand-in counter (bench_stream, built in the same
# folder) that sends FILE's bytes, and the picture shows them in the pane.
set -euo pipefail
build=${1:-build}
out=$(realpath -m "${2:-screenshot.png}")
port=${3:-}
feed=
if [ "$port" = --feed ]; then
  feed=$(realpath "${4:?--feed needs a file}")
  port=
fi
exe=$(realpath "$build/geiger")
counter=$(realpath -m "$build/bench/stream/bench_stream")
work=$(mktemp -d)
app= xvfb=
trap 'kill $app $xvfb 2>/dev/null || true; wait $app 2>/dev/null || true; rm -rf "$work"' EXIT
[ -n "$port" ] && printf '[COM]\nPort=%s\n' "$port" > "$work/brenk.ini"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 0.5
export DISPLAY=$display
if [ -n "$feed" ]; then
  (cd "$work" && exec "$counter" show "$feed" "$exe") >"$work/feed.out" 2>&1 &
  app=$!
  for _ in $(seq 300); do grep -q "^ready" "$work/feed.out" 2>/dev/null && break; sleep 0.1; done
  grep -q "^ready" "$work/feed.out" || { cat "$work/feed.out" >&2; exit 1; }
else
  (cd "$work" && exec "$exe") >/dev/null 2>&1 &
  app=$!
  sleep 2
fi
# Confirm an error box if one is open (a port that cannot be opened).
if box=$(xdotool search --onlyvisible --name '^geiger$' 2>/dev/null | head -n1) && [ -n "$box" ]; then
  xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
  sleep 1
fi
win=$(xdotool search --name 'Geigerz' | head -n1)
import -window "$win" "$out"
echo "$out"
