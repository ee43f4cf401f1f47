#!/usr/bin/env bash
# Builds the OPC UA server's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for a fixed time: fuzz.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out="$root/build-fuzz"
mkdir -p "$out/obj" "$out/corpus"

# Asio recognises clang 14's C++20 coroutines only when told; clang 14 cannot compile coroutines
# with UBSan's function-pointer check, so that one check is left out.
flags=(-std=c++20 -gline-tables-only -O2 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fsanitize-coverage-ignorelist="$root/fuzz/coverage_ignore.txt"
       -fno-sanitize=function -fno-sanitize-recover=undefined -DASIO_STANDALONE -DASIO_HAS_CO_AWAIT=1 -DASIO_NO_DEPRECATED -I"$root" -I"$root/tests")
export out
# Objects are rebuilt when their source changed; a changed header, coverage list or flag rebuilds them all.
newest=$(ls -t "$root"/opcua/*.hpp "$root"/fuzz/coverage_ignore.txt | head -n 1)
if [ ! "$out/opcua_server_fuzz" -nt "$newest" ] || [ "$(cat "$out/flags" 2>/dev/null)" != "${flags[*]}" ]; then
  rm -f "$out"/obj/*.o
  printf '%s' "${flags[*]}" > "$out/flags"
fi
sources=("$root"/opcua/*.cpp "$root/fuzz/opcua_server_fuzz.cpp")
printf '%s\n' "${sources[@]}" |
  xargs -P 8 -I{} sh -c 'f="{}"; o="$out/obj/$(basename "$f" .cpp).o"; [ "$o" -nt "$f" ] || clang++ "$@" -c "$f" -o "$o"' \
    _ "${flags[@]}"
clang++ -fsanitize=fuzzer,address,undefined "$out"/obj/*.o -lpthread -o "$out/opcua_server_fuzz"

# A small quarantine keeps the resident memory flat over long runs; use-after-free is still caught
# within the last 64 MB freed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
"$out/opcua_server_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  "$out/corpus"
