#!/usr/bin/env bash
# Several databases in one run against the TDS stand-in server: the run
# takes the sum of its items' times (plus a little for the folders, the
# server's list and the steps after), and its peak memory does not grow with
# the number of databases, nor with their size.
#
# How to run it (from the source folder):
#   cmake -S . -B build -G Ninja
#   cmake --build build --target bench_databases
#   bench/databases/run.sh build
#
# Prints one line per run (bench_databases.cpp says what each field is):
#   20 and 200 small databases (64 KiB sets): maxrss_end_kib about the same,
#     item_median about the same, total = items_sum + a small outside;
#   1 and 3 large ones (LARGE_MIB, default 256 MiB each): maxrss_end_kib
#     about the same, total about three times one's.
# Needs python3 and about 2 x LARGE_MIB free in $TMPDIR.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR}
large=${LARGE_MIB:-256}
tool="$build/bench/bench_databases"
[ -x "$tool" ] || { echo "build it first: cmake --build $build --target bench_databases"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one() {  # label count kib
  rm -rf "$work/run"
  mkdir -p "$work/run"
  printf '%-22s %s\n' "$1" "$("$tool" "$2" "$3" "$work/run")"
}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
one "20 small" 20 64
one "200 small" 200 64
one "1 large" 1 $((large * 1024))
one "3 large" 3 $((large * 1024))
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
