#!/usr/bin/env bash
# Builds the console in Release (build-bench/) and prints one table of figures,
# each beside its floor or peer where it has one:
#   framing throughput beside a memchr scan of the same bytes;
#   latency from a write on a pseudo-terminal to the line handler (p50, p99);
#   startup to the window shown and peak memory (VmHWM) beside a minimal Qt window;
#   the terminal emulator's throughput (bench/terminal, when it is built);
# and with --long (about 2.5 minutes more), against geiger-sim:
#   CPU time of the idle, connected console over 60 s;
#   end of a 1-minute measurement: the time between the two "$S" on the wire
#   minus 60 000 ms.
# Usage: scripts/bench.sh [--long]
# Uses $DISPLAY when set, otherwise an Xvfb of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
long=0
case "${1:-}" in
  --long) long=1 ;;
  "") ;;
  *) echo "usage: $0 [--long]" >&2; exit 2 ;;
esac

bash "$root/scripts/setup.sh" test
b=$root/build-bench
cmake -S "$root" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(geiger geiger-sim bench_framing bench_latency bench_minimal_window bench_window_shown)
cmake --build "$b" --target help | grep -q '^bench_terminal:' && targets+=(bench_terminal)
cmake --build "$b" --target "${targets[@]}"

rows=()
row() { rows+=("$1"$'\t'"$2"$'\t'"${3:-}"); }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "framing ..." >&2
while IFS= read -r line; do rows+=("$line"); done < <("$b/bench/framing/bench_framing" 64)
echo "latency ..." >&2
while IFS= read -r line; do rows+=("$line"); done < <("$b/bench/latency/bench_latency" 2000)

# An X server for the console.
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:$((200 + RANDOM % 200))
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
export QT_LOGGING_RULES='qt.qpa.*=false'
export XDG_RUNTIME_DIR=$work/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The counter: geiger-sim on a link in the work directory, logging the wire.
"$b/sim/geiger-sim" --link "$work/link" --log "$work/wire.log" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q '^ready' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
printf '[COM]\nPort=%s\n[Messung]\nMesszeit=1\n' "$work/link" >"$work/brenk.ini"

echo "startup ..." >&2
shown() { # program -> "ms kib" per run, 5 runs
  for _ in 1 2 3 4 5; do
    (cd "$work" && "$b/bench/startup/bench_window_shown" 1000 "$1") | sed 's/shown_ms=\([^ ]*\) vmhwm_kib=\(.*\)/\1 \2/'
  done
}
g=$(shown "$b/geiger")
m=$(shown "$b/bench/startup/bench_minimal_window")
row "startup to window shown, median of 5" "$(cut -d' ' -f1 <<<"$g" | median) ms" \
    "minimal Qt window $(cut -d' ' -f1 <<<"$m" | median) ms"
row "peak memory (VmHWM) 1 s after shown" "$(cut -d' ' -f2 <<<"$g" | median | awk '{printf "%.1f MiB", $1/1024}')" \
    "minimal Qt window $(cut -d' ' -f2 <<<"$m" | median | awk '{printf "%.1f MiB", $1/1024}')"

if [ $long -eq 1 ]; then
  # CPU time (user and system) of the console, threads that ended included, in
  # ns; the kernel counts it in clock ticks (10 ms).
  cpu_ns() { awk -v hz="$(getconf CLK_TCK)" '{sub(/.*\) /, ""); printf "%.0f", ($12 + $13) * 1e9 / hz}' /proc/"$1"/stat; }
  commands() { grep -c " rx $1\$" "$work/wire.log" || true; }
  : >"$work/wire.log.mark"
  before_r=$(commands '\$R')
  (cd "$work" && exec "$b/geiger") >/dev/null 2>&1 &
  console=$!
  pids+=($console)
  win=$(timeout 20 xdotool search --sync --onlyvisible --pid "$console" | head -n1)
  for _ in $(seq 100); do [ "$(commands '\$R')" -gt "$before_r" ] && break; sleep 0.1; done
  sleep 2 # the handshake's reply and the first paint

  echo "idle CPU, 60 s ..." >&2
  c0=$(cpu_ns "$console"); t0=$(date +%s%N)
  sleep 60
  c1=$(cpu_ns "$console"); t1=$(date +%s%N)
  row "idle console, connected, CPU over 60 s" \
      "$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN {printf "%.3f %% of a core (%.0f ms)", 100*c/t, c/1e6}')" "aim < 0.1 %"

  echo "measurement, m = 1 ..." >&2
  starts_before=$(commands '\$S')
  for _ in $(seq 20); do # Return clicks "Start", the default button
    xdotool windowfocus --sync "$win" key Return 2>/dev/null || true
    sleep 0.5
    [ "$(commands '\$S')" -gt "$starts_before" ] && break
  done
  for _ in $(seq 900); do [ "$(commands '\$S')" -ge $((starts_before + 2)) ] && break; sleep 0.1; done
  end=$(grep ' rx \$S$' "$work/wire.log" | tail -n +$((starts_before + 1)) | head -n2 | awk '{t[NR]=$1} END {if (NR==2) printf "%+.1f ms", t[2]-t[1]-60000; else print "no end seen"}')
  row "end of measurement m = 1: \$S to \$S - 60000 ms" "$end" "geiger-sim --log"
  kill "$console" 2>/dev/null || true
fi

if [ -x "$b/bench/terminal/bench_terminal" ]; then
  echo "terminal ..." >&2
  out=$("$b/bench/terminal/bench_terminal")
  ours=$(sed -n 's/^geiger vt.*: *\([0-9.]*\) MB\/s/\1/p' <<<"$out")
  peer=$(sed -n 's/^libvterm.*: *\([0-9.]*\) MB\/s/\1/p' <<<"$out")
  if [ -n "$ours" ] && [ -n "$peer" ]; then
    row "terminal emulator (bench/terminal)" "$ours MB/s" "libvterm $peer MB/s"
  else
    printf '%s\n' "$out" >&2
  fi
fi

model=$(lscpu | sed -n 's/^Model name: *//p' | head -n1)
echo
echo "machine: $model, $(nproc) cores; $(date -u +%Y-%m-%d)"
{
  printf 'what\tfigure\tfloor / peer\n'
  printf '%s\n' "${rows[@]}"
} | awk -F'\t' '{for (i = 1; i <= NF; i++) {c[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i)}; n = NR}
  END {for (r = 1; r <= n; r++) printf "%-*s  %-*s  %s\n", w[1], c[r, 1], w[2], c[r, 2], c[r, 3]}'
