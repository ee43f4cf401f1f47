#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A window needs a display; without one Qt would only print a plugin error.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "varnolo: no display (DISPLAY is not set): start it from a desktop session, or see scripts/screenshots.sh for a virtual one." >&2
  exit 1
fi
exec "$root/build/varnolo" "$@"
