#!/usr/bin/env bash
# Starts the program under a virtual display with the built-in simulator, connects, assigns the tags,
# polls for four minutes with an SP step after the first 20 s, so that the transient settles before it
# is fitted, and saves a picture of each tab to build/screenshots/.
#   screenshots.sh [POLLING_SECONDS]   (240 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-240}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
out="$root/build/screenshots"
mkdir -p "$out"
# The log goes to a folder of this run, not the user's.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
LOCALAPPDATA="$scratch" XDG_CONFIG_HOME="$scratch" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1400x960x24" "$root/build/tools/screenshots/varnolo_screenshots" "$out" "$seconds" \
  >"$scratch/stdout.log"
ls "$out"/*.png
