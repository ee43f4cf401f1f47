#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs each for a fixed time, the given seconds shared between them: fuzz.sh [SECONDS]
# The OPC UA server's message handling gets half of them, the archive reader the other half.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out="$root/build-fuzz"
mkdir -p "$out/obj/opcua" "$out/obj/core" "$out/corpus" "$out/corpus-archive"

# Asio recognises clang 14's C++20 coroutines only when told; clang 14 cannot compile coroutines
# with UBSan's function-pointer check, so that one check is left out.
flags=(-std=c++20 -gline-tables-only -O2 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fsanitize-coverage-ignorelist="$root/fuzz/coverage_ignore.txt" -fsanitize-ignorelist="$root/fuzz/sanitize_ignore.txt"
       -fno-sanitize=function -fno-sanitize-recover=undefined -DASIO_STANDALONE -DASIO_HAS_CO_AWAIT=1 -DASIO_NO_DEPRECATED
       -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -I"$root" -I"$root/tests")
export out

# Compiles each source into obj/GROUP/ when its object is older than it.
compile() {
  local group=$1
  shift
  printf '%s\n' "$@" |
    xargs -P 8 -I{} sh -c 'f="{}"; o="$out/obj/'"$group"'/$(basename "$f" .cpp).o"; [ "$o" -nt "$f" ] || clang++ "$@" -c "$f" -o "$o"' \
      _ "${flags[@]}"
}

# Objects are rebuilt when their source changed; a changed header, ignore list or flag rebuilds them all.
newest=$(ls -t "$root"/opcua/*.hpp "$root"/app/core/*.hpp "$root"/fuzz/*.txt | head -n 1)
if [ ! "$out/opcua_server_fuzz" -nt "$newest" ] || [ ! "$out/archive_reader_fuzz" -nt "$newest" ] ||
   [ "$(cat "$out/flags" 2>/dev/null)" != "${flags[*]}" ]; then
  rm -f "$out"/obj/*.o "$out"/obj/*/*.o
  printf '%s' "${flags[*]}" > "$out/flags"
fi
compile opcua "$root"/opcua/*.cpp "$root/fuzz/opcua_server_fuzz.cpp"
compile core "$root"/app/core/*.cpp "$root/fuzz/archive_reader_fuzz.cpp"
clang++ -fsanitize=fuzzer,address,undefined "$out"/obj/opcua/*.o -lpthread -o "$out/opcua_server_fuzz"
clang++ -fsanitize=fuzzer,address,undefined "$out"/obj/core/*.o -lspdlog -lfmt -lpthread -o "$out/archive_reader_fuzz"

# A small quarantine keeps the resident memory flat over long runs; use-after-free is still caught
# within the last 64 MB freed.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
server_seconds=$(((seconds + 1) / 2))
archive_seconds=$((seconds - server_seconds))
((archive_seconds >= 1)) || archive_seconds=1
"$out/opcua_server_fuzz" -max_total_time="$server_seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  "$out/corpus"
# The seeds are read, never written; what the run finds goes to corpus-archive/.
"$out/archive_reader_fuzz" -max_total_time="$archive_seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$root/fuzz/archive_reader.dict" "$out/corpus-archive" "$root/fuzz/archive_seeds"
