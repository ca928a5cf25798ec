#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console against the counter
# simulator. The console runs in run/ (its settings file run/brenk.ini keeps
# the measuring time between runs); the simulator stops when the console ends.
#   scripts/run.sh                      the console
#   scripts/run.sh lab [SIM SWITCHES]   the lab's window, geiger-lab, in the same
#                                       folder, e.g. lab --rate 3000 --half-life 2.5
#   scripts/run.sh lab --protocol radpro (or gmc, cps-lines): the lab on another
#                                       counter; the simulator's --protocol and
#                                       --baud go to the lab as --counter and --baud
# The console speaks only its own counter's protocol.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=geiger
if [ "${1:-}" = lab ]; then program=geiger-lab; shift; fi

protocol=native
baud=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --protocol) protocol=${args[i + 1]:-} ;;
    --protocol=*) protocol=${args[i]#--protocol=} ;;
    --baud) baud=${args[i + 1]:-} ;;
    --baud=*) baud=${args[i]#--baud=} ;;
  esac
done
if [ "$program" = geiger ] && [ "$protocol" != native ]; then
  echo "run.sh: the console speaks only its own counter's protocol; try: bash scripts/run.sh lab --protocol $protocol" >&2
  exit 2
fi
counter=()
if [ "$protocol" != native ]; then counter=(--counter "$protocol"); fi
if [ -n "$baud" ]; then counter+=(--baud "$baud"); fi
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
  cd "$root/run" && "$root/build-run/lab/geiger-lab" --port "$link" "${counter[@]}"
else
  cd "$root/run" && "$root/build-run/geiger"
fi
