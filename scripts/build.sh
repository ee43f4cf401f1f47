#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
# One compile job per core, but no more than one for each GiB of free memory: a translation unit
# of the window or the OPC UA stack takes up to about 700 MB.
jobs=$(nproc)
memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)
((memory_jobs >= 1)) || memory_jobs=1
((jobs <= memory_jobs)) || jobs=$memory_jobs
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$jobs"
