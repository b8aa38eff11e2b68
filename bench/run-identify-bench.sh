#!/usr/bin/env bash
# Times polderix-identify on 10,000 files of assorted real types (written by gen_files, or the
# files of a folder you name) against `file -b --mime-type` on the same files, with the
# package of examples/defs on one thread and on every processor; then with a package of
# 100,000 generated definitions: the time per file against that with examples/defs, and the
# time and peak memory of loading and indexing the package. Warm cache; medians of several runs.
#
# Then against the floors of reading, one thread, each pair of commands timed in turn (A B A B
# ...) and the median of the pairs' ratios given, so that a machine whose speed drifts still
# compares fairly:
#   floor 2 KiB: open each file and read its first 2,048 bytes (bench/identify_floor);
#   floor 1 MiB: open each file and read its first min(size, 1 MiB) bytes;
#   floor 2 KiB checked: floor 2 KiB asking each open file first whether it is a regular file,
#     as polderix-identify must (a pipe or a device is never read): for reference only;
#   a package without strings (examples/defs with their strings left out) against floor 2 KiB;
#   examples/defs (whose definition of strings only makes every file searched to the 1 MiB
#   limit) against floor 1 MiB;
#   2,000 copies of the first 1 MiB of one shared object, and the benchmark's files: the time
#   per file with 100,000 definitions against that with examples/defs (loading left out: each
#   round times the list and its first file alone, with one package and then the other);
#   the same 2,000 files with 100,000 definitions of the generator's common setting (short,
#   common patterns, so that about 1,800 of them match such a head and want some 2,500
#   strings in all, searched through the whole megabyte): the time per file, loading left
#   out, against floor 1 MiB on those files, timed in the same rounds.
#
# Usage: bench/run-identify-bench.sh [--files FOLDER] [--common-only]
#   --common-only: the line of the common setting alone (with what it needs made).
# Needs `file` (Debian package file, for this benchmark only) and /usr/bin/time.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
folder=""
all=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --files) folder="$(realpath "$2")"; shift 2 ;;
    --common-only) all=""; shift ;;
    *) echo "usage: $0 [--files FOLDER] [--common-only]" >&2; exit 2 ;;
  esac
done
command -v file >/dev/null || { echo "file is needed (apt-get install file)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 2; }

(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
build=$root/build/bench
identify=$build/bin/polderix-identify
polderix=$build/bin/polderix
samples=$build/examples/veskdefs.vsk
data=$root/build/bench-data
mkdir -p "$data"
cpus=$(nproc)

if [ -z "$folder" ]; then
  folder=$data/identify-files
  stamp="10000 $(cksum <"$root/bench/gen_files.cpp")"
  if [ "$(cat "$folder.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$folder"
    "$build/bench/gen_files" "$folder" 10000 >/dev/null
    echo "$stamp" >"$folder.stamp"
  fi
fi
list=$data/identify-files.list
find "$folder" -type f | LC_ALL=C sort >"$list"
count=$(wc -l <"$list")
bytes=$(xargs -d '\n' cat <"$list" | wc -c)  # also warms the cache

big=$data/identify-defs-100000.vsk
stamp="100000 $(cat "$root/bench/def_gen.h" "$root/bench/gen_defs.cpp" | cksum)"
if [ "$(cat "$big.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$data/identify-defs-100000"
  "$build/bench/gen_defs" "$data/identify-defs-100000" 100000 >/dev/null
  (cd "$data/identify-defs-100000" && "$polderix" </dev/null >/dev/null)
  mv "$data/identify-defs-100000/veskdefs.vsk" "$big"
  rm -rf "$data/identify-defs-100000"
  echo "$stamp" >"$big.stamp"
fi
common=$data/identify-defs-common-100000.vsk
stamp="common 100000 $(cat "$root/bench/def_gen.h" "$root/bench/gen_defs.cpp" | cksum)"
if [ "$(cat "$common.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$data/identify-defs-common"
  "$build/bench/gen_defs" --common "$data/identify-defs-common" 100000 >/dev/null
  (cd "$data/identify-defs-common" && "$polderix" </dev/null >/dev/null)
  mv "$data/identify-defs-common/veskdefs.vsk" "$common"
  rm -rf "$data/identify-defs-common"
  echo "$stamp" >"$common.stamp"
fi
cat "$big" "$samples" "$common" >/dev/null

now() { echo "${EPOCHREALTIME/,/.}"; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
# timed REPS COMMAND...: the median wall time in seconds, output thrown away.
timed() {
  local reps=$1 t0 t1 times=""
  shift
  for _ in $(seq "$reps"); do
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    times+=" $(calc '%.6f' "$t1 - $t0")"
  done
  echo "$times" | median
}

first=$(head -n 1 "$list")
echo "files: $count ($bytes bytes) in $folder; processors: $cpus"
if [ -n "$all" ]; then
t_file=$(timed 3 file -b --mime-type -f "$list")
t_one=$(timed 7 "$identify" -p "$samples" -j 1 -f "$list")
t_all=$(timed 7 "$identify" -p "$samples" -j "$cpus" -f "$list")
echo "file -b --mime-type: $(calc '%.3f' "$t_file") s"
echo "polderix-identify -j 1 (examples/defs): $(calc '%.3f' "$t_one") s, $(calc '%.1f' "$t_file / $t_one")x faster (target 20x)"
echo "polderix-identify -j $cpus (examples/defs): $(calc '%.3f' "$t_all") s, $(calc '%.1f' "$t_file / $t_all")x faster (target 100x)"

# Per file: the run over every file less the run over one (loading and indexing included in
# both), divided by the number of files.
t_small1=$(timed 7 "$identify" -p "$samples" -j 1 "$first")
t_big1=$(timed 7 "$identify" -p "$big" -j 1 "$first")
t_bigall=$(timed 5 "$identify" -p "$big" -j 1 -f "$list")
per_small=$(calc '%.9f' "($t_one - $t_small1) / $count")
per_big=$(calc '%.9f' "($t_bigall - $t_big1) / $count")
peak=$( { /usr/bin/time -f '%M' "$identify" -p "$big" -j 1 "$first" >/dev/null; } 2>&1 | tail -n 1)
echo "package of 100000 definitions: $(stat -c %s "$big") bytes"
echo "load and index (one file, -j 1): $(calc '%.3f' "$t_big1") s (target < 0.5 s), peak memory $(calc '%.1f' "$peak / 1024") MiB (target < 200 MiB)"
echo "time per file, -j 1: $(calc '%.1f' "$per_small * 1e6") us with examples/defs, $(calc '%.1f' "$per_big * 1e6") us with 100000 definitions: $(calc '%.2f' "$per_big / $per_small")x (target at most 2x)"
fi

# pairs REPS A... -- B...: A and B timed in turn REPS times; prints "A B RATIO", the medians of
# A's and B's times and of the ratios A / B.
pairs() {
  local reps=$1 a=() b=() ta="" tb="" tr="" t0 t1 t2
  shift
  while [ "$1" != "--" ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  "${a[@]}" >/dev/null
  "${b[@]}" >/dev/null
  for _ in $(seq "$reps"); do
    t0=$(now)
    "${a[@]}" >/dev/null
    t1=$(now)
    "${b[@]}" >/dev/null
    t2=$(now)
    ta+=" $(calc '%.6f' "$t1 - $t0")"
    tb+=" $(calc '%.6f' "$t2 - $t1")"
    tr+=" $(calc '%.6f' "($t1 - $t0) / ($t2 - $t1)")"
  done
  echo "$(echo "$ta" | median) $(echo "$tb" | median) $(echo "$tr" | median)"
}
floor=$build/bench/identify_floor

# per_file REPS COUNT LIST FIRST: the time per file of LIST (COUNT files) with the package of
# 100,000 definitions and with examples/defs, loading and indexing left out: each round times
# in turn the list and its FIRST file alone with the one package, then with the other, so that
# both differences are taken in the same moment of the machine. Prints "BIG SMALL RATIO", the
# medians of the rounds' times per file and of their ratios.
per_file() {
  local reps=$1 count=$2 list=$3 one=$4 pa="" pb="" pr="" t0 t1 t2 t3 t4 a b
  "$identify" -p "$big" -j 1 -f "$list" >/dev/null
  "$identify" -p "$samples" -j 1 -f "$list" >/dev/null
  for _ in $(seq "$reps"); do
    t0=$(now)
    "$identify" -p "$big" -j 1 -f "$list" >/dev/null
    t1=$(now)
    "$identify" -p "$big" -j 1 "$one" >/dev/null
    t2=$(now)
    "$identify" -p "$samples" -j 1 -f "$list" >/dev/null
    t3=$(now)
    "$identify" -p "$samples" -j 1 "$one" >/dev/null
    t4=$(now)
    a=$(calc '%.9f' "(($t1 - $t0) - ($t2 - $t1)) / $count")
    b=$(calc '%.9f' "(($t3 - $t2) - ($t4 - $t3)) / $count")
    pa+=" $a"
    pb+=" $b"
    pr+=" $(calc '%.6f' "$a / $b")"
  done
  echo "$(echo "$pa" | median) $(echo "$pb" | median) $(echo "$pr" | median)"
}

# The package without strings.
plain=$data/identify-nostrings.vsk
rm -rf "$data/identify-nostrings"
mkdir -p "$data/identify-nostrings"
for f in "$root"/examples/defs/*.vesk.xml; do
  sed '/<GlobalStrings>/,/<\/GlobalStrings>/d' "$f" >"$data/identify-nostrings/$(basename "$f")"
done
(cd "$data/identify-nostrings" && "$polderix" </dev/null >/dev/null)
mv "$data/identify-nostrings/veskdefs.vsk" "$plain"
rm -rf "$data/identify-nostrings"

# 2,000 copies of one binary's first 1 MiB.
megs=$data/identify-1mib
binary=/usr/lib/x86_64-linux-gnu/libstdc++.so.6
[ -f "$binary" ] && [ "$(stat -L -c %s "$binary")" -ge 1048576 ] || binary=$(xargs -d '\n' ls -S <"$list" | head -n 1)
stamp="2000 $(head -c 1048576 "$binary" | cksum)"
if [ "$(cat "$megs.stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$megs"
  mkdir -p "$megs"
  head -c 1048576 "$binary" >"$megs/0.so"
  for i in $(seq 1 1999); do cp "$megs/0.so" "$megs/$i.so"; done
  echo "$stamp" >"$megs.stamp"
fi
megs_list=$data/identify-1mib.list
find "$megs" -type f | LC_ALL=C sort >"$megs_list"
cat "$megs"/* >/dev/null

megs_count=$(wc -l <"$megs_list")
echo "against the floors, -j 1, interleaved, medians of 11 pairs ($cpus processors, shared):"
if [ -n "$all" ]; then
read -r a b r < <(pairs 11 "$identify" -p "$plain" -j 1 -f "$list" -- "$floor" 2048 "$list")
echo "package without strings: $(calc '%.3f' "$a") s, floor 2 KiB $(calc '%.3f' "$b") s: $(calc '%.2f' "$r")x (target 1.0x)"
read -r a b r < <(pairs 11 "$identify" -p "$plain" -j 1 -f "$list" -- "$floor" --regular 2048 "$list")
echo "  against floor 2 KiB checked: $(calc '%.3f' "$a") s, floor $(calc '%.3f' "$b") s: $(calc '%.2f' "$r")x"
read -r a b r < <(pairs 11 "$identify" -p "$samples" -j 1 -f "$list" -- "$floor" 1048576 "$list")
echo "examples/defs: $(calc '%.3f' "$a") s, floor 1 MiB $(calc '%.3f' "$b") s: $(calc '%.2f' "$r")x (target at most 1.3x)"
read -r per_a per_b r < <(per_file 7 "$megs_count" "$megs_list" "$(head -n 1 "$megs_list")")
echo "$megs_count files of 1 MiB: $(calc '%.1f' "$per_a * 1e6") us per file with 100000 definitions, $(calc '%.1f' "$per_b * 1e6") us with examples/defs: $(calc '%.2f' "$r")x (target at most 1.5x)"
read -r per_a per_b r < <(per_file 7 "$count" "$list" "$first")
echo "the $count files, interleaved: $(calc '%.1f' "$per_a * 1e6") us per file with 100000 definitions, $(calc '%.1f' "$per_b * 1e6") us with examples/defs: $(calc '%.2f' "$r")x (target at most 2x)"
fi
# against_floor REPS COUNT LIST FIRST PACKAGE: the time per file of LIST (COUNT files) with
# PACKAGE, loading and indexing left out (the list less its FIRST file alone), and floor 1 MiB
# on the list, timed in turn in each round. Prints "TIME FLOOR RATIO", the medians of the
# rounds' times per file and of their ratios.
against_floor() {
  local reps=$1 count=$2 list=$3 one=$4 package=$5 pa="" pb="" pr="" t0 t1 t2 t3 a b
  "$identify" -p "$package" -j 1 -f "$list" >/dev/null
  "$floor" 1048576 "$list" >/dev/null
  for _ in $(seq "$reps"); do
    t0=$(now)
    "$identify" -p "$package" -j 1 -f "$list" >/dev/null
    t1=$(now)
    "$identify" -p "$package" -j 1 "$one" >/dev/null
    t2=$(now)
    "$floor" 1048576 "$list" >/dev/null
    t3=$(now)
    a=$(calc '%.9f' "(($t1 - $t0) - ($t2 - $t1)) / $count")
    b=$(calc '%.9f' "($t3 - $t2) / $count")
    pa+=" $a"
    pb+=" $b"
    pr+=" $(calc '%.6f' "$a / $b")"
  done
  echo "$(echo "$pa" | median) $(echo "$pb" | median) $(echo "$pr" | median)"
}
read -r per_a per_b r < <(against_floor 7 "$megs_count" "$megs_list" "$(head -n 1 "$megs_list")" "$common")
echo "$megs_count files of 1 MiB, 100000 definitions of the common setting (many strings wanted): $(calc '%.1f' "$per_a * 1e6") us per file less the load, floor 1 MiB $(calc '%.1f' "$per_b * 1e6") us: $(calc '%.2f' "$r")x (target at most 2x)"
read -r b0 _ _ < <(pairs 3 "$floor" 1048576 "$megs_list" -- "$floor" 2048 "$megs_list")
echo "  (floor 1 MiB on those files: $(calc '%.3f' "$b0") s)"
