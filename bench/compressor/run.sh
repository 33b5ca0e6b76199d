#!/usr/bin/env bash
# Compares the program's compressor with gzip -5 and pigz -5 -p 2 on one
# reproducible file: throughput, output ratio and peak memory, in one run.
# "ours" compresses alone; "ours + check" also reads the archive back and
# checks it while writing, as a backup run does.
#   bench/compressor/run.sh BUILD_DIR [MEGABYTES] [SOURCE_FILE]
# With SOURCE_FILE the given file is measured instead of the generated one.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [MEGABYTES] [SOURCE_FILE]}
mb=${2:-300}
tool="$build/bench/bench_compress"
[ -x "$tool" ] || { echo "build bench_compress first: cmake --build $build --target bench_compress"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=${3:-}
if [ -z "$src" ]; then
  src="$work/data.bin"
  "$tool" --make-data "$src" "$mb"
fi
size=$(stat -c %s "$src")
cat "$src" >/dev/null  # from the cache for everyone

measure() {  # name, output file, command...
  local name=$1 out=$2; shift 2
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null
  read -r secs kb usr sys <"$work/time"
  local outsize
  outsize=$(stat -c %s "$out")
  awk -v n="$name" -v s="$secs" -v kb="$kb" -v usr="$usr" -v sys="$sys" -v insz="$size" -v out="$outsize" 'BEGIN {
    printf "%-16s %7.1f MB/s %7.4f ratio %6.1f MiB peak %6.2f s wall %6.2f s cpu\n", n, insz / 1e6 / s, out / insz, kb / 1024, s, usr + sys }'
}

echo "file: $size bytes"
measure "ours (level 5)" "$work/ours.z" "$tool" "$src" "$work/ours.z" 5 0 --no-check
measure "ours + check" "$work/ours.z" "$tool" "$src" "$work/ours.z" 5
measure "gzip -5" "$work/gzip.gz" sh -c 'gzip -5 -c "$1" >"$2"' sh "$src" "$work/gzip.gz"
measure "pigz -5 -p 2" "$work/pigz.gz" sh -c 'pigz -5 -p 2 -c "$1" >"$2"' sh "$src" "$work/pigz.gz"
gzip -t "$work/ours.z"
gzip -dc "$work/ours.z" | cmp - "$src"
echo "ours: gzip -t passes and decompresses to the exact input"
