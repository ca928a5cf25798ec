#!/usr/bin/env bash
# Builds the console in Release (build-bench/) and prints one table of figures,
# each the median of three runs, beside its floor, peer or aim:
#   line framing throughput and its time beside a memchr scan of the same bytes;
#   latency from a write on a pseudo-terminal to the line handler (p50, p99);
#   start-up to the window shown (with the probe's 100 ms wait), its CPU time and
#   peak memory (VmHWM), beside a minimal Qt window that shows one label;
#   CPU of the shown, connected console under a counter streaming at the line's
#   full rate (480 bytes/s): whole lines, and single bytes 2 ms apart, beside a
#   shown Qt window that only reads the line;
#   a flood from the pseudo-terminal into the shown pane: MB/s and memory;
#   the terminal emulator's throughput beside libvterm (when bench/terminal is built);
#   the lab graph's redraw of 10,000 points with their bars, and with the fitted
#   curve and its band, on the offscreen platform;
#   a lab report of a class's three runs, from the runs to the PDF;
#   the lab's window: start-up to shown beside the console's, and while a decay
#   runs at 1 s polls with 2,000 points, each poll's work, the share of a core
#   and the memory at 2,000 and 3,600 points (an hour);
# and with --long (about 2.5 minutes more), against geiger-sim:
#   CPU time of the idle, connected console over 60 s;
#   end of a 1-minute measurement: the time between the two "$S" on the wire
#   minus 60 000 ms.
# Usage: scripts/bench.sh [--long]
# Uses $DISPLAY when set, otherwise an Xvfb of its own. CPU figures come from the
# kernel's scheduler accounting, so a busy machine moves them less than it moves
# wall-clock times; the machine's load average is printed with the table.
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
targets=(geiger geiger-sim bench_framing bench_latency bench_minimal_window bench_window_shown bench_stream
         bench_reader_floor bench_graph bench_report geiger-lab bench_lab)
# (grep reads all of the list: one that stops early breaks the pipe under pipefail)
cmake --build "$b" --target help | grep '^bench_terminal:' >/dev/null && targets+=(bench_terminal)
cmake --build "$b" --target "${targets[@]}"

runs=3
rows=()
row() { rows+=("$1"$'\t'"$2"$'\t'"${3:-}"); }
median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# field NAME: the value of NAME=... in key=value lines on stdin, one per line
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p"; }
load0=$(cut -d' ' -f1 /proc/loadavg)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "framing ..." >&2
for _ in $(seq $runs); do "$b/bench/framing/bench_framing" 64; done >"$work/framing"
for chunk in 8 64 1024; do
  sel() { grep "^line framing, $chunk-byte chunks" "$work/framing"; }
  mbs=$(sel | sed 's/.*\t\([0-9.]*\) MB\/s, .*/\1/' | median)
  ratio=$(sel | sed 's/.*, \([0-9.]*\) x the floor.*/\1/' | median)
  floor=$(sel | sed 's/.*memchr \([0-9.]*\) MB\/s.*/\1/' | median)
  aim=""; [ "$chunk" -ge 64 ] && aim=", aim <= 3 x"
  row "line framing, $chunk-byte chunks" "$mbs MB/s, $ratio x the floor's time" "memchr $floor MB/s$aim"
done

echo "latency ..." >&2
for _ in $(seq $runs); do "$b/bench/latency/bench_latency" 2000; done >"$work/latency"
p50=$(grep '^pty write to line handler, p50' "$work/latency" | cut -f2 | sed 's/ us//' | median)
p99=$(grep '^pty write to line handler, p99' "$work/latency" | cut -f2 | sed 's/ us//' | median)
row "pseudo-terminal write to line handler, p50 / p99" "$p50 µs / $p99 µs"

echo "graph ..." >&2
for _ in $(seq $runs); do QT_QPA_PLATFORM=offscreen "$b/bench/graph/bench_graph" 2>/dev/null; done >"$work/graph"
for what in "replot, points with bars, semi-log" "replot, with the fitted curve and band"; do
  ms=$(grep -F "$what"$'\t' "$work/graph" | cut -f2 | median)
  row "lab graph: $what, 10,000 points" "$ms ms" "aim <= 16 ms (a frame)"
done

echo "report ..." >&2
for _ in $(seq $runs); do "$b/bench/report/bench_report" 2>/dev/null; done >"$work/report"
row "lab report of three runs: fits, class's table, PDF" \
    "$(grep -F 'report of three runs: fits, class, PDF'$'\t' "$work/report" | cut -f2 | sed 's/ ms//' | median) ms" "aim < 2000 ms"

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
shown() { # program -> "shown_ms=... vmhwm_kib=... cpu_ms=..." per run
  for _ in $(seq $runs); do (cd "$work" && "$b/bench/startup/bench_window_shown" 1000 "$1"); done
}
g=$(shown "$b/geiger")
m=$(shown "$b/bench/startup/bench_minimal_window")
gw=$(field shown_ms <<<"$g" | median); mw=$(field shown_ms <<<"$m" | median)
gc=$(field cpu_ms <<<"$g" | median); mc=$(field cpu_ms <<<"$m" | median)
gm=$(field vmhwm_kib <<<"$g" | median); mm=$(field vmhwm_kib <<<"$m" | median)
row "start-up CPU to the window shown and painted" \
    "$gc ms, $(awk -v a="$gc" -v b="$mc" 'BEGIN {printf "%.2f", a/b}') x the floor" \
    "one-label Qt window $mc ms, aim <= 1.2 x"
row "start to window shown (the probe waits 100 ms)" "$gw ms" \
    "one-label Qt window $mw ms, aim <= $(awk -v a="$mw" 'BEGIN {printf "%.0f", a + 100}') ms"
row "peak memory (VmHWM) 1 s after shown" \
    "$(awk -v k="$gm" -v f="$mm" 'BEGIN {printf "%.1f MiB, %.2f x the floor", k/1024, k/f}')" \
    "one-label Qt window $(awk -v k="$mm" 'BEGIN {printf "%.1f MiB", k/1024}'), aim <= 1.15 x"

l=$(shown "$b/lab/geiger-lab")
lw=$(field shown_ms <<<"$l" | median); lc=$(field cpu_ms <<<"$l" | median); lm=$(field vmhwm_kib <<<"$l" | median)
row "lab window: start to window shown" \
    "$lw ms, $(awk -v a="$lw" -v b="$gw" 'BEGIN {printf "%.2f", a/b}') x the console's" "aim <= 1.3 x the console's"
row "lab window: start-up CPU, peak memory" \
    "$lc ms, $(awk -v k="$lm" 'BEGIN {printf "%.1f MiB", k/1024}')" \
    "the console $gc ms, $(awk -v k="$gm" 'BEGIN {printf "%.1f MiB", k/1024}')"

echo "lab window at 1 s polls, $runs x 60 s ..." >&2
for _ in $(seq $runs); do "$b/bench/lab/bench_lab" 60 2>/dev/null; done >"$work/lab"
row "lab window: a poll's work at 2,000 points (median / slowest)" \
    "$(field poll_at_2000_points_median_ms <"$work/lab" | median) / $(field poll_at_2000_points_slowest_ms <"$work/lab" | median) ms" \
    "table, fit and graph redone"
row "lab window: CPU at 1 s polls, 2,000 points" "$(field core_share_at_1s_polls_percent <"$work/lab" | median) % of a core" \
    "aim <= 1 %"
row "lab window: memory at 2,000 / 3,600 points (VmRSS)" \
    "$(field rss_at_2000_points_kib <"$work/lab" | median | awk '{printf "%.1f", $1/1024}') / $(field rss_at_3600_points_kib <"$work/lab" | median | awk '{printf "%.1f MiB", $1/1024}')" \
    "aim: flat"

# The console shown and connected to a stand-in counter that streams.
echo "streaming, 4 x $runs x 20 s ..." >&2
stream() { # mode arg [program] -> one key=value line per run
  for _ in $(seq $runs); do
    mkdir -p "$work/stream" && (cd "$work/stream" && "$b/bench/stream/bench_stream" "$1" "$2" "${3:-$b/geiger}")
  done
}
floor=$b/bench/stream/bench_reader_floor
lines=$(stream lines 20 | field cpu_pct | median)
lines0=$(stream lines 20 "$floor" | field cpu_pct | median)
bytes=$(stream bytes 20 | field cpu_pct | median)
bytes0=$(stream bytes 20 "$floor" | field cpu_pct | median)
row "CPU at 480 bytes/s, whole lines" "$lines % of a core" "window that only reads the line $lines0 %, aim <= 0.5 %"
row "CPU at 480 bytes/s, bytes 2 ms apart" "$bytes % of a core" "window that only reads the line $bytes0 %, aim <= 1 %"

echo "flood ..." >&2
f=$(stream flood 64)
row "pseudo-terminal flood into the shown pane" "$(field mb_s <<<"$f" | median) MB/s" "aim >= 30 MB/s"
row "memory before / after the 64 MB flood (VmRSS)" \
    "$(field rss_kib_before <<<"$f" | median | awk '{printf "%.1f", $1/1024}') / $(field rss_kib_after <<<"$f" | median | awk '{printf "%.1f MiB", $1/1024}')" \
    "aim: flat"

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
  for _ in $(seq $runs); do "$b/bench/terminal/bench_terminal"; done >"$work/terminal"
  ours=$(sed -n 's/^geiger vt.*: *\([0-9.]*\) MB\/s/\1/p' "$work/terminal" | median)
  peer=$(sed -n 's/^libvterm.*: *\([0-9.]*\) MB\/s/\1/p' "$work/terminal" | median)
  if [ -n "$ours" ] && [ -n "$peer" ]; then
    row "terminal emulator (bench/terminal)" "$ours MB/s" "libvterm $peer MB/s"
  else
    cat "$work/terminal" >&2
  fi
fi

model=$(lscpu | sed -n 's/^Model name: *//p' | head -n1)
echo
echo "machine: $model, $(nproc) cores; $(date -u +%Y-%m-%d); load average $load0 at the start, $(cut -d' ' -f1 /proc/loadavg) at the end"
echo "each figure the median of $runs runs"
{
  printf 'what\tfigure\tfloor / peer / aim\n'
  printf '%s\n' "${rows[@]}"
} | awk -F'\t' '{for (i = 1; i <= NF; i++) {c[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i)}; n = NR}
  END {for (r = 1; r <= n; r++) printf "%-*s  %-*s  %s\n", w[1], c[r, 1], w[2], c[r, 2], c[r, 3]}'
