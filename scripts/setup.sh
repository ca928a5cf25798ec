#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the console needs to build, run and
# be tested, and nothing that is already there. Safe to run again and again.
# Usage: scripts/setup.sh [run|test]   (test adds the tools the tests use)
set -euo pipefail
need=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-serialport-dev libboost-math-dev qt6-svg-dev libgl-dev fonts-dejavu-core fonts-liberation)
if [ "${1:-run}" = test ]; then
  need+=(xvfb xauth xdotool imagemagick x11-utils libx11-dev clang libclang-rt-dev libvterm-dev)
fi
missing=()
for pkg in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_=""; [ "$(id -u)" -ne 0 ] && sudo_=sudo
  echo "Installing: ${missing[*]}"
  $sudo_ apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
