#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the console needs to build, run and
# be tested, and nothing that is already there. Safe to run again and again.
# Usage: scripts/setup.sh [run|test]   (test adds the tools the tests use)
set -euo pipefail
need=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev libboost-math-dev qt6-svg-dev libxlsxwriter-dev libmosquitto-dev libqcustomplot-dev libgl-dev fonts-dejavu-core fonts-liberation)
# The lab's window: Qt's translation tools make its German from translations/;
# Qt's own German (qtbase_de.qm) for its dialogs and buttons.
need+=(qt6-tools-dev qt6-l10n-tools qt6-translations-l10n)
if [ "${1:-run}" = test ]; then
  need+=(desktop-file-utils)
  need+=(xvfb xauth xdotool imagemagick poppler-utils x11-utils libx11-dev clang libclang-rt-dev libvterm-dev locales python3 mosquitto mosquitto-clients victoria-metrics influxdb)
  # Node.js and npm for Node-RED (below), Debian's only where there are none.
  command -v node >/dev/null || need+=(nodejs)
  command -v npm >/dev/null || need+=(npm)
fi
sudo_=""
if [ "$(id -u)" -ne 0 ]; then sudo_=sudo; fi
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locales some test suites also run under (tests/CMakeLists.txt): one with a
# decimal comma, one with digits of another script. Entered in /etc/locale.gen,
# so that a later update of the locales package keeps them.
if [ "${1:-run}" = test ]; then
  generate=0
  for loc in de_DE.UTF-8 ar_EG.UTF-8; do
    locale -a 2>/dev/null | grep -qx "${loc%.UTF-8}.utf8" && continue
    if grep -q "^# *$loc UTF-8" /etc/locale.gen 2>/dev/null; then
      $sudo_ sed -i "s/^# *$loc UTF-8/$loc UTF-8/" /etc/locale.gen
    elif ! grep -q "^$loc UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$loc UTF-8" | $sudo_ tee -a /etc/locale.gen >/dev/null
    fi
    generate=1
  done
  if [ $generate = 1 ]; then
    echo "Generating locales: de_DE.UTF-8 ar_EG.UTF-8"
    $sudo_ locale-gen --keep-existing >/dev/null
  fi
fi

# Node-RED and its InfluxDB nodes from npm, for tst_geiger_store's check of
# the MQTT payload: installed once into ~/.cache/geiger-node-red, outside any
# build, at the versions named here. A registry that does not answer within
# five minutes leaves that check skipped, and the rest goes on.
if [ "${1:-run}" = test ]; then
  node_red=${GEIGER_NODE_RED:-$HOME/.cache/geiger-node-red}
  versions=(node-red@4.1.18 node-red-contrib-influxdb@0.7.0)
  if ! grep -qs '"version": "4.1.18"' "$node_red/node_modules/node-red/package.json" ||
     ! grep -qs '"version": "0.7.0"' "$node_red/node_modules/node-red-contrib-influxdb/package.json"; then
    echo "Installing ${versions[*]} into $node_red"
    mkdir -p "$node_red"
    timeout 300 npm install --prefix "$node_red" --no-audit --no-fund --loglevel=error "${versions[@]}" >/dev/null ||
      echo "setup: Node-RED could not be installed from npm; tst_geiger_store skips its Node-RED check" >&2
  fi
fi
