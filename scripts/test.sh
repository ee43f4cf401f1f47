#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite on a normal build, the fuzz targets (the
# OPC UA server's and the archive reader's) for a fixed time, then the unit tests again on a build
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the tests of the threaded parts on a
# build with ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

if [[ -f "$root/tests/interop/package-lock.json" ]]; then
  (cd "$root/tests/interop" && npm ci --no-audit --no-fund --loglevel=error)
fi

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

bash "$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build" && ctest --output-on-failure --parallel "$jobs" --timeout 300)

bash "$root/scripts/fuzz.sh" 60

bash "$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVARNOLO_SANITIZE=ON \
  -DVARNOLO_BUILD_BENCH=OFF
(cd "$root/build-sanitize" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --parallel "$jobs" --timeout 600 -L 'unit|threads')

# Only the programs labelled "threads" are built and run here.
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOLO_SANITIZE_THREAD=ON \
  -DVARNOLO_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" --parallel "$jobs" --target threaded_tests
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --output-on-failure --parallel "$jobs" --timeout 600 -L threads)
