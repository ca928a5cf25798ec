#!/usr/bin/env bash
# Configures and builds the console in a build folder.
# Usage: scripts/build.sh BUILD_DIR [cmake options...]
# GEIGER_TARGETS="geiger geiger-sim" builds only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
if [ -n "${GEIGER_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" --target $GEIGER_TARGETS
else
  cmake --build "$dir"
fi
