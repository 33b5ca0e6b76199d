#!/usr/bin/env bash
# A backup run through the engine (BackupRun, no window) against the TDS
# stand-in server, stage by stage, next to `pigz -5 -p 2` followed by
# `gzip -t` on the same raw file; then how much of its speed a CPU-bound
# neighbour keeps beside each compressor.
#
# How to run it (from the source folder):
#   cmake -S . -B build -G Ninja
#   cmake --build build --target bench_backuprun bench_compress
#   bench/backuprun/run.sh build [DATA_FILE] [ROUNDS] [BODY]
#
#   DATA_FILE  the backup set's content. Default: 602 MiB (631 MB, the size of
#              the database the platform notes measured) of generated
#              database-like data (bench/common/dbdata.h), made once per call.
#   ROUNDS     rounds of the two in turn, ours then pigz + gzip -t; default 5.
#              Every figure printed is the median of the rounds.
#   BODY       what the stand-in's backup set holds (bench_backuprun.cpp):
#              set-file (DATA_FILE's bytes, the default) or backup-bytes (the
#              stand-in's own filler, DATA_FILE's size).
#   NEIGHBOUR_SECONDS (environment) how long each neighbour measurement
#              runs, default 8; NEIGHBOUR_ROUNDS, default 3.
#
# The goal it shows: from the server's last message to the end of the run,
# at most 0.70 x (pigz -5 -p 2 + gzip -t) on the same raw file; and a
# neighbour that keeps at least 90 % of its speed beside our compression.
#
# Needs python3, pigz, gzip, /usr/bin/time and about four times DATA_FILE's
# size in $TMPDIR. Run it on a quiet machine: the compression yields the
# processor to every other program by design, so a busy machine slows ours
# and not pigz. Each round prints the share of the processors that other
# programs took meanwhile (others%, ours / pigz's); the medians leave out
# rounds where that was above QUIET percent (environment, default 5) on
# either side, and say how many rounds they kept. With no quiet round at
# all, they are taken over every round, and say so.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR [DATA_FILE] [ROUNDS] [BODY]}
data=${2:-}
rounds=${3:-5}
body=${4:-}
nsecs=${NEIGHBOUR_SECONDS:-8}
nrounds=${NEIGHBOUR_ROUNDS:-3}
quiet=${QUIET:-5}
tool="$build/bench/bench_backuprun"
compress="$build/bench/bench_compress"
for t in "$tool" "$compress"; do
  [ -x "$t" ] || { echo "build it first: cmake --build $build --target bench_backuprun bench_compress"; exit 1; }
done
command -v pigz >/dev/null || { echo "pigz is needed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$data" ]; then
  data="$work/data.bin"
  "$tool" make-data "$data" 602
fi
[ -n "$body" ] || body=$("$tool" body-modes | cut -d' ' -f1)

median() {  # the median of the numbers on standard input
  sort -g | awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
field() {  # value of key $1 in a "key=value ..." line $2
  tr ' ' '\n' <<<"$2" | awk -F= -v k="$1" '$1 == k { print $2 }'
}
med() {  # median of key $1 over the lines of file $2
  while read -r l; do field "$1" "$l"; done <"$2" | median
}
diff3() {  # a - b, three decimals
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'
}
busy_ticks() {  # processor ticks spent on anything but idling, all processors
  awk '/^cpu /{ t = 0; for (i = 2; i <= NF; i++) t += $i; print t - $5 - $6 }' /proc/stat
}
timed() {  # command... : runs it; adds its "wall cpu" seconds to $work/clock
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@"
  awk '{ print $1, $2 + $3 }' "$work/time" >>"$work/clock"
}
others_since() {  # busy ticks before; the share other programs took since, in percent
  local b wall cpu
  b=$(busy_ticks)
  read -r wall cpu < <(awk '{ w += $1; c += $2 } END { print w, c }' "$work/clock")
  awk -v b0="$1" -v b="$b" -v w="$wall" -v c="$cpu" -v hz="$(getconf CLK_TCK)" -v n="$(nproc)" \
    'BEGIN { o = (b - b0) / hz - c; if (o < 0) o = 0; printf "%.0f", 100 * o / (w * n) }'
}

echo "data: $data ($(stat -c %s "$data") bytes), body: $body, rounds: $rounds, $(nproc) processors"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# The raw file pigz works on: the same server, the same set, once.
raw="$work/raw.bak"
"$tool" raw "$data" "$raw" "$body" 2>/dev/null

: >"$work/rounds"
printf '\n%-6s %8s %9s %8s %13s %8s | %7s %8s %8s | %s\n' round server compress delete after-server \
  total pigz "gzip -t" both others%
for r in $(seq 1 "$rounds"); do
  rm -rf "$work/run"
  mkdir -p "$work/run"
  sync
  : >"$work/clock"
  b0=$(busy_ticks)
  line=$(timed "$tool" run "$data" "$work/run" "$body" 2>/dev/null)
  others_a=$(others_since "$b0")
  archive="$work/run/20050330/Muhasebe.z"
  if [ "$r" = 1 ]; then
    # Outside the timing: the archive holds the same set as the raw file pigz
    # gets, but for the set's three header lines (its path and time) and its
    # end line (a digest over them).
    body() { tail -n +4 | head -c "$(stat -c %s "$data")"; }
    cmp <(gzip -dc "$archive" | body) <(body <"$raw") ||
      { echo "the archive does not hold the raw file's set"; exit 1; }
  fi
  rm -f "$archive"
  cat "$raw" >/dev/null
  sync
  : >"$work/clock"
  b0=$(busy_ticks)
  s0=$EPOCHREALTIME
  timed sh -c 'exec pigz -5 -p 2 -c "$1" >"$2"' sh "$raw" "$work/pigz.gz"
  s1=$EPOCHREALTIME
  timed gzip -t "$work/pigz.gz"
  s2=$EPOCHREALTIME
  others_b=$(others_since "$b0")
  pz=$(diff3 "$s1" "$s0")
  gt=$(diff3 "$s2" "$s1")
  both=$(diff3 "$s2" "$s0")
  echo "$line pigz=$pz gzip_t=$gt both=$both others=$((others_a > others_b ? others_a : others_b))" \
    >>"$work/rounds"
  rm -f "$work/pigz.gz"
  printf '%-6s %8s %9s %8s %13s %8s | %7s %8s %8s | %s / %s\n' "$r" "$(field server "$line")" \
    "$(field compress "$line")" "$(field cleanup "$line")" "$(field after_server "$line")" \
    "$(field total "$line")" "$pz" "$gt" "$both" "$others_a" "$others_b"
done
keep_quiet() {  # file: its quiet rounds into file.kept; prints how many of how many
  awk -v q="$quiet" '{ for (i = 1; i <= NF; i++) if ($i ~ /^others=/) { split($i, kv, "="); if (kv[2] + 0 <= q) print } }' \
    "$1" >"$1.kept"
  local kept all
  kept=$(wc -l <"$1.kept")
  all=$(wc -l <"$1")
  if [ "$kept" = 0 ]; then
    cp "$1" "$1.kept"
    echo "every one of $all rounds (none was quiet)"
  else
    echo "$kept quiet rounds of $all"
  fi
}
kept_runs=$(keep_quiet "$work/rounds")
# Each round's pair gives a ratio; the median of those.
ratio=$(while read -r l; do
  awk -v a="$(field after_server "$l")" -v b="$(field both "$l")" 'BEGIN { printf "%.3f\n", a / b }'
done <"$work/rounds.kept" | median)

# What the check adds: the same compression of the raw file with and without
# it, in turn.
: >"$work/check"
for r in $(seq 1 "$rounds"); do
  sync
  : >"$work/clock"
  b0=$(busy_ticks)
  with=$(timed "$compress" "$raw" "$work/c.z" 5)
  rm -f "$work/c.z"
  sync
  without=$(timed "$compress" "$raw" "$work/c.z" 5 --no-check)
  others=$(others_since "$b0")
  rm -f "$work/c.z"
  echo "with=$(field seconds "$with") without=$(field seconds "$without") others=$others" \
    >>"$work/check"
done
kept_check=$(keep_quiet "$work/check")
m_with=$(med with "$work/check.kept")
m_without=$(med without "$work/check.kept")

echo
echo "medians of $kept_runs, seconds (raw file $(field raw_bytes "$(head -1 "$work/rounds")")" \
  "bytes, archive $(field archive_bytes "$(head -1 "$work/rounds")") bytes):"
row() { printf '  %-50s %8s%s\n' "$1" "$2" "${3:-}"; }
row "server writes the raw backup" "$(med server "$work/rounds.kept")"
row "compression, the archive checked as it is written" "$(med compress "$work/rounds.kept")"
row "  of which the check (overlapped) adds" "$(diff3 "$m_with" "$m_without")" \
  "   ($(awk -v a="$m_with" -v b="$m_without" 'BEGIN { printf "%.1f", 100 * (a - b) / b }') % of compressing alone, below)"
row "raw file deleted (on a worker)" "$(med cleanup "$work/rounds.kept")"
row "  its blocks back in the file system, after the end" "$(med released "$work/rounds.kept")"
row "from the server's last message to the end" "$(med after_server "$work/rounds.kept")"
row "whole run" "$(med total "$work/rounds.kept")"
row "pigz -5 -p 2" "$(med pigz "$work/rounds.kept")"
row "gzip -t" "$(med gzip_t "$work/rounds.kept")"
row "pigz -5 -p 2 + gzip -t" "$(med both "$work/rounds.kept")"
row "ratio, after-server / (pigz + gzip -t)" "$ratio" "   (goal: at most 0.70)"
echo
echo "compressing the raw file alone, with and without the check in turn, medians of $kept_check, seconds:"
row "with the check during writing" "$m_with"
row "without it" "$m_without"

# The neighbour: one CPU-bound process alone, then beside each compressor
# working on the raw file over and over.
beside() {  # command... : the neighbour's rate while the command runs in a loop
  rm -f "$work/stop"
  (while [ ! -e "$work/stop" ]; do "$@" >/dev/null 2>&1 || true; rm -f "$work/n.z" "$work/n.gz"; done) &
  local loop=$!
  sleep 1
  field ops_per_s "$("$tool" spin "$nsecs")"
  touch "$work/stop"
  wait "$loop"
}
: >"$work/neighbour"
for r in $(seq 1 "$nrounds"); do
  alone=$(field ops_per_s "$("$tool" spin "$nsecs")")
  ours=$(beside "$compress" "$raw" "$work/n.z" 5)
  normal=$(beside "$compress" "$raw" "$work/n.z" 5 --normal-priority)
  pigz=$(beside sh -c 'exec pigz -5 -p 2 -c "$1" >"$2"' sh "$raw" "$work/n.gz")
  echo "alone=$alone ours=$ours normal=$normal pigz=$pigz" >>"$work/neighbour"
done
pct() {  # key: median over the rounds of that rate as a share of the same round's alone rate
  while read -r l; do
    awk -v a="$(field "$1" "$l")" -v b="$(field alone "$l")" 'BEGIN { printf "%.1f\n", 100 * a / b }'
  done <"$work/neighbour" | median | awk '{ printf "%.1f", $1 }'
}
echo
echo "a CPU-bound neighbour's speed as a share of its speed alone ($nrounds rounds of $nsecs s, medians):"
row "beside our compression" "$(pct ours) %" "   (goal: at least 90 %)"
row "beside ours with normal-priority workers" "$(pct normal) %"
row "beside pigz -5 -p 2" "$(pct pigz) %"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
