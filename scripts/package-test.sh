#!/usr/bin/env bash
# Builds the Debian package geiger-console (Release), installs it with apt,
# checks what it put where, starts the installed programs and removes the
# package again. Every run ends with the package removed and its temporary
# files gone, whatever happened on the way once it was installed; a
# geiger-console installed before the run is replaced by the fresh build and
# removed too.
# Needs root or sudo. Installs what is missing from Debian's packages.
# Usage: scripts/package-test.sh [BUILD_DIR]   (default: build-package)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-package}")
pkg=geiger-console
sudo_=""; [ "$(id -u)" -ne 0 ] && sudo_=sudo
export DEBIAN_FRONTEND=noninteractive

# --- what the build and the checks need ---------------------------------
bash "$root/scripts/setup.sh" run
# dpkg-shlibdeps (dpkg-dev) and file find the package's run-time libraries;
# desktop-file-validate checks the menu entry.
need=(dpkg-dev file desktop-file-utils)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_ apt-get update -qq
  $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- clean-up, on every way out -------------------------------------------
work=$(mktemp -d)
chmod 755 "$work"
pids=()
touched=""  # set once this run removes or installs the package
installed() { dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; }
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$touched" ] && installed; then $sudo_ apt-get remove -y -qq "$pkg" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failures=0
ok() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then ok "$what"; else fail "$what"; fi
}
wait_for() { # wait_for SECONDS COMMAND...: poll every 0.1 s
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# --- build and package ------------------------------------------------------
# Only the four programs are built; tests and benchmarks are not packaged.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" --target geiger geiger-lab geiger-sim geiger-measure
rm -f "$build"/${pkg}_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
debs=("$build"/${pkg}_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one ${pkg}_*.deb in $build"; exit 1; }
deb=${debs[0]}
echo "package: $deb"
dpkg-deb -f "$deb" Package Version Section Depends Recommends

check "package is named $pkg" test "$(dpkg-deb -f "$deb" Package)" = "$pkg"
check "section science" test "$(dpkg-deb -f "$deb" Section)" = science
check "maintainer set" test -n "$(dpkg-deb -f "$deb" Maintainer)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libqcustomplot2.1-qt6 libc6 libstdc++6; do
  check "depends on $lib" grep -q "\b$lib\b" <<<"$depends"
done
# The port stands on the system's terminal calls and lists the ports from /sys:
# the installed programs need no Qt Serial Port.
check "needs no Qt Serial Port" bash -c '! grep -q "\blibqt6serialport6\b" <<<"$1"' _ "$depends"

# --- install ------------------------------------------------------------------
touched=1
if installed; then
  echo "note: $pkg was installed before this run; it is replaced and removed at the end"
  $sudo_ apt-get remove -y -qq "$pkg" >/dev/null
fi
(cd "$(dirname "$deb")" && $sudo_ apt-get install -y "./$(basename "$deb")" >"$work/apt.log" 2>&1) \
  || { cat "$work/apt.log"; exit 1; }
check "apt-get installed $pkg" installed

# --- files in place -------------------------------------------------------------
files=$(dpkg -L "$pkg")
for f in /usr/bin/geiger /usr/bin/geiger-lab /usr/bin/geiger-sim /usr/bin/geiger-measure \
  /usr/share/applications/geiger.desktop /usr/share/applications/geiger-lab.desktop \
  /usr/share/icons/hicolor/32x32/apps/geiger.png /usr/share/icons/hicolor/32x32/apps/geiger-lab.png \
  /usr/share/icons/hicolor/64x64/apps/geiger.png /usr/share/icons/hicolor/64x64/apps/geiger-lab.png \
  /usr/share/icons/hicolor/scalable/apps/geiger.svg /usr/share/icons/hicolor/scalable/apps/geiger-lab.svg \
  /usr/share/doc/$pkg/operator.md; do
  check "dpkg -L lists $f, and it is there" bash -c 'grep -qx "$1" <<<"$2" && test -s "$1"' _ "$f" "$files"
done
check "geiger, geiger-sim and geiger-measure are executable" test -x /usr/bin/geiger -a -x /usr/bin/geiger-sim -a -x /usr/bin/geiger-measure
check "geiger on PATH is the installed one" test "$(command -v geiger)" = /usr/bin/geiger
check "all of geiger's libraries found" bash -c '! ldd /usr/bin/geiger | grep -q "not found"'
check "no RUNPATH in geiger" bash -c '! readelf -d /usr/bin/geiger | grep -Eq "RPATH|RUNPATH"'
check "all of geiger-measure's libraries found" bash -c '! ldd /usr/bin/geiger-measure | grep -q "not found"'
check "all of geiger-lab's libraries found" bash -c '! ldd /usr/bin/geiger-lab | grep -q "not found"'
check "no RUNPATH in geiger-lab" bash -c '! readelf -d /usr/bin/geiger-lab | grep -Eq "RPATH|RUNPATH"'
check "32x32 icon is a 32 x 32 PNG" bash -c 'file /usr/share/icons/hicolor/32x32/apps/geiger.png | grep -q "PNG image data, 32 x 32"'
check "64x64 icon is a 64 x 64 PNG" bash -c 'file /usr/share/icons/hicolor/64x64/apps/geiger.png | grep -q "PNG image data, 64 x 64"'
check "scalable icon is an SVG" bash -c 'file /usr/share/icons/hicolor/scalable/apps/geiger.svg | grep -q "SVG"'
desktop=/usr/share/applications/geiger.desktop
check "menu entry passes desktop-file-validate" desktop-file-validate "$desktop"
check "menu entry: Exec=geiger" grep -qx 'Exec=geiger' "$desktop"
check "menu entry: Icon=geiger, as the icon files are named" grep -qx 'Icon=geiger' "$desktop"
check "menu entry: German Name and Name[en]" bash -c 'grep -q "^Name=Geigerzähler$" "$1" && grep -q "^Name\[en\]=" "$1"' _ "$desktop"
check "menu entry: Comment and Comment[en]" bash -c 'grep -q "^Comment=" "$1" && grep -q "^Comment\[en\]=" "$1"' _ "$desktop"
check "menu entry: Science and Education" bash -c 'grep -E "^Categories=" "$1" | grep -q "Science;" && grep -E "^Categories=" "$1" | grep -q "Education;"' _ "$desktop"
lab=/usr/share/applications/geiger-lab.desktop
check "lab's menu entry passes desktop-file-validate" desktop-file-validate "$lab"
check "lab's menu entry: Exec=geiger-lab, Icon=geiger-lab" bash -c 'grep -qx "Exec=geiger-lab" "$1" && grep -qx "Icon=geiger-lab" "$1"' _ "$lab"
check "lab's menu entry: German Name and Name[en]" bash -c 'grep -q "^Name=Geigerzähler-Labor$" "$1" && grep -q "^Name\[en\]=" "$1"' _ "$lab"
check "lab's 64x64 icon is a 64 x 64 PNG" bash -c 'file /usr/share/icons/hicolor/64x64/apps/geiger-lab.png | grep -q "PNG image data, 64 x 64"'

# --- run the installed programs -----------------------------------------------
check "geiger-sim --help" bash -c 'geiger-sim --help | grep -q "^Usage:"'
check "geiger-measure --help" bash -c 'geiger-measure --help | grep -q "^Usage:"'
check "geiger-lab --help" bash -c 'QT_QPA_PLATFORM=offscreen geiger-lab --help | grep -q "^Usage:"'

# geiger-measure against the simulator with no display at all: one run (the
# test-only GEIGER_MEASURE_MINUTE_MS makes its minute half a second), its
# record and its picture.
mkdir "$work/measure"
geiger-sim --link "$work/measure/tty" --fixed-count 7 >"$work/measure/sim.out" 2>&1 &
pids+=($!)
if wait_for 5 grep -q '^ready' "$work/measure/sim.out"; then
  (cd "$work/measure" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM GEIGER_MEASURE_MINUTE_MS=500 \
    geiger-measure --port "$work/measure/tty" --minutes 1 --json --plot session.svg) >"$work/measure/out" 2>&1 \
    && ok "geiger-measure measured headless" || { fail "geiger-measure failed:"; cat "$work/measure/out"; }
  check "geiger-measure: the count in its JSON line" grep -q '"count":7,' "$work/measure/out"
  check "geiger-measure: the run in the record" grep -q ',ended,0,7,7,' "$work/measure/messungen.csv"
  check "geiger-measure: an SVG picture" bash -c 'file "$1" | grep -q SVG' _ "$work/measure/session.svg"
else
  fail "geiger-sim not ready for geiger-measure"
fi

# Without a settings file the console opens COM1, i.e. /dev/COM1, and shows an
# error box; offscreen the box waits for an OK that never comes.
mkdir "$work/first"
(cd "$work/first" && QT_QPA_PLATFORM=offscreen exec geiger) >"$work/first.log" 2>&1 &
app=$!; pids+=("$app")
sleep 2
if kill -0 "$app" 2>/dev/null; then ok "geiger starts headless and waits at the COM1 error box"
else fail "geiger ended within 2 s:"; cat "$work/first.log"; fi
kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true
check "no settings file written at startup" test ! -e "$work/first/brenk.ini"

# With the simulator as its port, the console probes the counter ("$I", "$R").
# Under a virtual X server, when there is one, the window's class and icon
# are checked too: they are what the task bar shows.
mkdir "$work/sim"
link=$work/sim/ttyGEIGER
geiger-sim --link "$link" --log "$work/sim/wire.log" >"$work/sim/out" 2>&1 &
pids+=($!)
if wait_for 5 grep -q '^ready' "$work/sim/out"; then ok "geiger-sim ready at $link"; else fail "geiger-sim not ready"; fi
printf '[COM]\nPort=%s\n' "$link" >"$work/sim/brenk.ini"
xvfb=""
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v xprop >/dev/null; then
  display=:$((150 + RANDOM % 100))
  Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!; pids+=("$xvfb")
  wait_for 5 xdpyinfo -display "$display" || wait_for 5 xprop -display "$display" -root
  (cd "$work/sim" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec geiger) >"$work/sim/geiger.log" 2>&1 &
else
  (cd "$work/sim" && QT_QPA_PLATFORM=offscreen exec geiger) >"$work/sim/geiger.log" 2>&1 &
fi
app=$!; pids+=("$app")
if wait_for 5 grep -q 'rx \$R' "$work/sim/wire.log"; then ok "installed console probed the simulator (\$I, \$R)"
else fail "no probe on the wire:"; cat "$work/sim/wire.log" "$work/sim/geiger.log"; fi
if [ -n "$xvfb" ]; then
  win=""
  wait_for 5 bash -c "DISPLAY=$display xdotool search --name 'Geigerz' | grep -q ." \
    && win=$(DISPLAY=$display xdotool search --name 'Geigerz' | head -n1)
  if [ -n "$win" ]; then
    props=$(DISPLAY=$display xprop -id "$win" WM_CLASS _NET_WM_ICON 2>/dev/null | head -n 3)
    check "window class \"geiger\", as the menu entry's name" grep -q 'WM_CLASS(STRING) = "geiger"' <<<"$props"
    check "window carries the program icon" grep -q '_NET_WM_ICON(CARDINAL) = ' <<<"$props"
  else
    fail "main window not found on the virtual X server"
  fi
else
  echo "skip - window class and icon (no Xvfb, xdotool or xprop)"
fi
check "console still running" kill -0 "$app"

# The lab's window, installed, in German under a German locale (its
# translations are in the program), probing the simulator once the console
# has let go of the port.
if [ -n "$xvfb" ]; then
  kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true
  : >"$work/sim/wire.log"
  (cd "$work/sim" && DISPLAY=$display QT_QPA_PLATFORM=xcb LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 exec geiger-lab) \
    >"$work/sim/lab.log" 2>&1 &
  lab_app=$!; pids+=("$lab_app")
  if wait_for 5 grep -q 'rx \$R' "$work/sim/wire.log"; then ok "installed lab window probed the simulator"
  else fail "no probe from the lab window:"; cat "$work/sim/wire.log" "$work/sim/lab.log"; fi
  if locale -a 2>/dev/null | grep -qx de_DE.utf8; then
    check "lab window titled in German" wait_for 5 bash -c "DISPLAY=$display xdotool search --name '^Geigerzähler-Labor$' | grep -q ."
  else
    echo "skip - the lab's German title (no de_DE locale)"
  fi
  check "lab window class \"geiger-lab\"" bash -c "DISPLAY=$display xprop -id \$(DISPLAY=$display xdotool search --class geiger-lab | head -n1) WM_CLASS | grep -q geiger-lab"
fi

# --- remove -----------------------------------------------------------------------
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
pids=()
$sudo_ apt-get remove -y "$pkg" >"$work/apt-remove.log" 2>&1 || { cat "$work/apt-remove.log"; exit 1; }
check "$pkg removed" bash -c '! dpkg-query -W -f="\${Status}" '"$pkg"' 2>/dev/null | grep -q "install ok installed"'
check "its files are gone" bash -c '! test -e /usr/bin/geiger && ! test -e /usr/bin/geiger-lab && ! test -e /usr/bin/geiger-measure && ! test -e /usr/share/applications/geiger.desktop && ! test -e /usr/share/applications/geiger-lab.desktop && ! test -e /usr/share/icons/hicolor/64x64/apps/geiger.png'

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures check(s) failed"
  exit 1
fi
echo "package test: all checks passed"
