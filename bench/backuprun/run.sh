#!/usr/bin/env bash
# Backup runs through the engine (BackupRun, no window) against the TDS
# stand-in server at "Sikistirma Duzeyi" dengeli and hizli, next to the same
# server's backup alone followed by `pigz -5 -p 2` and `gzip -t` on its raw
# file; then how much of its speed a CPU-bound neighbour keeps during a run.
#
# How to run it (from the source folder):
#   cmake -S . -B build -G Ninja
#   cmake --build build --target bench_backuprun bench_compress
#   bench/backuprun/run.sh build [DATA_FILE] [ROUNDS] [BODY]
#
#   DATA_FILE  the backup set's content. Default: 602 MiB (631 MB, the size of
#              the database the platform notes measured) of generated
#              database-like data (bench/common/dbdata.h), made once per call.
#   ROUNDS     rounds; each takes, in an order that alternates from round to
#              round, the server's backup alone + pigz + gzip -t, a run at
#              dengeli and a run at hizli; default 5. Every figure printed is
#              the median of the rounds.
#   BODY       what the stand-in's backup set holds (bench_backuprun.cpp):
#              set-file (DATA_FILE's bytes, the default) or backup-bytes (the
#              stand-in's own filler, DATA_FILE's size).
#   NEIGHBOUR_SECONDS (environment) how long each neighbour measurement
#              runs, default 8; NEIGHBOUR_ROUNDS, default 3.
#
# The goals it shows, since the raw file is compressed while the server
# writes it: dengeli, from the start of BACKUP to the end of the run, at most
# 0.62 x (the backup alone + pigz -5 -p 2 + gzip -t); hizli at most 1.3 x the
# backup alone, its archive at most 1.10 x dengeli's; a neighbour that keeps
# at least 90 % of its speed during a run at either level (the stand-in then
# runs at the lowest priority: it plays the server, whose work is not ours);
# peak memory of the run's process at most 64 MiB.
#
# Needs python3, pigz, gzip, /usr/bin/time and about four times DATA_FILE's
# size in $TMPDIR. Run it on a quiet machine: the compression yields the
# processor to every other program by design, so a busy machine slows ours
# and not pigz. Each round prints the share of the processors that other
# programs took meanwhile (others%); the medians leave out rounds where that
# was above QUIET percent (environment, default 5), and say how many rounds
# they kept. With no quiet round at all, they are taken over every round,
# and say so. The load average before and after is printed with the figures.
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

echo "rounds: backup alone + pigz -5 -p 2 + gzip -t, runs at dengeli and hizli (seconds)"
printf '%-6s %8s %7s %8s %8s | %9s %9s %9s | %9s %9s %9s | %s\n' round backup pigz "gzip -t" ref \
  dengeli after arch-MB hizli after arch-MB others%
: >"$work/rounds"
reference() {  # prints backup= pigz= gzip_t= ref=
  local b s0 s1 s2
  rm -f "$work/raw.bak"
  b=$(field seconds "$("$tool" raw "$data" "$work/raw.bak" "$body" 2>/dev/null)")
  s0=$EPOCHREALTIME
  timed sh -c 'exec pigz -5 -p 2 -c "$1" >"$2"' sh "$work/raw.bak" "$work/pigz.gz"
  s1=$EPOCHREALTIME
  timed gzip -t "$work/pigz.gz"
  s2=$EPOCHREALTIME
  rm -f "$work/pigz.gz"
  echo "backup=$b pigz=$(diff3 "$s1" "$s0") gzip_t=$(diff3 "$s2" "$s1") ref=$(awk -v b="$b" -v s0="$s0" -v s2="$s2" 'BEGIN { printf "%.3f", b + s2 - s0 }')"
}
ours() {  # level: one run; prints its line with the level's prefix
  rm -rf "$work/run"
  mkdir -p "$work/run"
  local l
  l=$(timed "$tool" run "$data" "$work/run" "$body" "$1" 2>/dev/null)
  if [ "$r" = 1 ]; then
    # Outside the timing: the archive holds the raw file's set but for the
    # set's three header lines (its path and time) and its end line.
    setbody() { tail -n +4 | head -c "$(stat -c %s "$data")"; }
    cmp <(gzip -dc "$work/run/20050330/Muhasebe.z" | setbody) <(setbody <"$work/raw.bak") ||
      { echo "the $1 archive does not hold the raw file's set" >&2; exit 1; }
  fi
  tr ' ' '\n' <<<"$l" | sed "s/^/$1_/" | tr '\n' ' '
}
for r in $(seq 1 "$rounds"); do
  sync
  : >"$work/clock"
  b0=$(busy_ticks)
  if [ $((r % 2)) = 1 ]; then
    ref=$(reference); d=$(ours dengeli); h=$(ours hizli)
  else
    h=$(ours hizli); d=$(ours dengeli); rm -f "$work/raw.bak"; ref=$(reference)
  fi
  others=$(others_since "$b0")
  line="$ref $d $h others=$others"
  echo "$line" >>"$work/rounds"
  mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
  printf '%-6s %8s %7s %8s %8s | %9s %9s %9s | %9s %9s %9s | %s\n' "$r" "$(field backup "$line")" \
    "$(field pigz "$line")" "$(field gzip_t "$line")" "$(field ref "$line")" \
    "$(field dengeli_from_backup "$line")" "$(field dengeli_after_server "$line")" \
    "$(mb "$(field dengeli_archive_bytes "$line")")" "$(field hizli_from_backup "$line")" \
    "$(field hizli_after_server "$line")" "$(mb "$(field hizli_archive_bytes "$line")")" "$others"
done
rm -f "$work/raw.bak"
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
ratio() {  # a b: the median over the kept rounds of a / b
  while read -r l; do
    awk -v a="$(field "$1" "$l")" -v b="$(field "$2" "$l")" 'BEGIN { printf "%.3f\n", a / b }'
  done <"$work/rounds.kept" | median
}
row() { printf '  %-58s %10s%s\n' "$1" "$2" "${3:-}"; }
k="$work/rounds.kept"
echo
echo "medians of $kept_runs, seconds (raw file $(field dengeli_raw_bytes "$(head -1 "$work/rounds")") bytes):"
row "the server's backup alone" "$(med backup "$k")"
row "pigz -5 -p 2" "$(med pigz "$k")"
row "gzip -t" "$(med gzip_t "$k")"
row "backup alone + pigz -5 -p 2 + gzip -t" "$(med ref "$k")"
for lv in dengeli hizli; do
  row "$lv: the server's backup within the run" "$(med ${lv}_server "$k")"
  row "$lv: after the server's last message (tail, proof, check)" "$(med ${lv}_after_server "$k")"
  row "$lv: start of BACKUP to the end of the run" "$(med ${lv}_from_backup "$k")"
  row "$lv: archive, bytes" "$(med ${lv}_archive_bytes "$k" | cut -d. -f1)"
  row "$lv: peak memory of the run's process, KiB" "$(med ${lv}_peak_kib "$k" | cut -d. -f1)" \
    "   (goal: at most 65536)"
done
row "ratio, dengeli run / (backup + pigz + gzip -t)" "$(ratio dengeli_from_backup ref)" "   (goal: at most 0.62)"
row "ratio, hizli run / backup alone" "$(ratio hizli_from_backup backup)" "   (goal: at most 1.3)"
row "ratio, hizli archive / dengeli archive" "$(ratio hizli_archive_bytes dengeli_archive_bytes)" \
  "   (goal: at most 1.10)"

# The neighbour: one CPU-bound process alone, then during runs at each level
# one after the other, the stand-in at the lowest priority.
beside() {  # level: the neighbour's rate while runs at that level follow each other
  rm -f "$work/stop"
  (while [ ! -e "$work/stop" ]; do
     rm -rf "$work/n"; mkdir -p "$work/n"
     SERVER_IDLE=1 "$tool" run "$data" "$work/n" "$body" "$1" >/dev/null 2>&1 || true
   done) &
  local loop=$!
  sleep 2
  field ops_per_s "$("$tool" spin "$nsecs")"
  touch "$work/stop"
  wait "$loop"
  rm -rf "$work/n"
}
: >"$work/neighbour"
for r in $(seq 1 "$nrounds"); do
  alone=$(field ops_per_s "$("$tool" spin "$nsecs")")
  d=$(beside dengeli)
  h=$(beside hizli)
  echo "alone=$alone dengeli=$d hizli=$h" >>"$work/neighbour"
done
pct() {  # key: median over the rounds of that rate as a share of the same round's alone rate
  while read -r l; do
    awk -v a="$(field "$1" "$l")" -v b="$(field alone "$l")" 'BEGIN { printf "%.1f\n", 100 * a / b }'
  done <"$work/neighbour" | median | awk '{ printf "%.1f", $1 }'
}
echo
echo "a CPU-bound neighbour's speed as a share of its speed alone ($nrounds rounds of $nsecs s, medians):"
row "during runs at dengeli" "$(pct dengeli) %" "   (goal: at least 90 %)"
row "during runs at hizli" "$(pct hizli) %" "   (goal: at least 90 %)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
