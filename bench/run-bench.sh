#!/usr/bin/env bash
# Times polderix against the I/O floor (list the folder, read every definition whole) on
# generated folders of 1,000, 10,000 and 100,000 definitions, on a warm cache.
#
# Usage: bench/run-bench.sh [--polderix PATH] [--floor PATH] [--gen PATH]
# Without the paths it builds the "bench" preset and takes the programs from build/bench.
# BENCH_SIZES="1000 10000" and BENCH_REPS="5 5" choose other sizes and repetitions.
# The generated folders are kept under build/bench-data and reused while the generator is
# unchanged.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
polderix="" floor="" gen=""
while [ $# -gt 0 ]; do
  case "$1" in
    --polderix) polderix="$2"; shift 2 ;;
    --floor) floor="$2"; shift 2 ;;
    --gen) gen="$2"; shift 2 ;;
    *) echo "usage: $0 [--polderix PATH] [--floor PATH] [--gen PATH]" >&2; exit 2 ;;
  esac
done
if [ -z "$polderix" ] || [ -z "$floor" ] || [ -z "$gen" ]; then
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
  : "${polderix:=$root/build/bench/polderix}"
  : "${floor:=$root/build/bench/bench/floor}"
  : "${gen:=$root/build/bench/bench/gen_defs}"
fi
polderix="$(realpath "$polderix")" floor="$(realpath "$floor")" gen="$(realpath "$gen")"
for p in "$polderix" "$floor" "$gen"; do
  [ -x "$p" ] || { echo "not an executable: $p" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 2; }

read -r -a sizes <<< "${BENCH_SIZES:-1000 10000 100000}"
read -r -a reps <<< "${BENCH_REPS:-5 5 3}"
seed=20240601
data="$root/build/bench-data"
mkdir -p "$data"
stamp_of() { echo "$1 $seed $(cat "$root/bench/def_gen.h" "$root/bench/gen_defs.cpp" | cksum)"; }

now() { echo "${EPOCHREALTIME/,/.}"; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"$1\n\", $2 }"; }

# One timed run in the folder; prints the wall time in seconds.
timed() {
  local dir="$1" out="$2"; shift 2
  local t0 t1
  t0=$(now)
  (cd "$dir" && "$@" </dev/null >"$out")
  t1=$(now)
  calc "%.6f" "$t1 - $t0"
}

declare -A FLOOR POLD RATIO RSS PKG
summary=()
for idx in "${!sizes[@]}"; do
  n="${sizes[$idx]}"
  r="${reps[$idx]:-3}"
  dir="$data/n$n"
  if [ ! -f "$dir/.stamp" ] || [ "$(cat "$dir/.stamp")" != "$(stamp_of "$n")" ]; then
    rm -rf "$dir"
    "$gen" "$dir" "$n" "$seed" >/dev/null
    stamp_of "$n" > "$dir/.stamp"
  fi
  folder_bytes=$(find "$dir" -maxdepth 1 -name '*.vesk.xml' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  out="$data/out-$n.txt"
  floor_out="$data/floor-$n.txt"

  # Warm the cache and check that the run works.
  timed "$dir" "$floor_out" "$floor" >/dev/null
  timed "$dir" "$out" "$polderix" >/dev/null
  grep -q "File veskdefs.vsk written." "$out" || { echo "polderix did not write the package for N=$n" >&2; exit 1; }
  pkg=$(stat -c %s "$dir/veskdefs.vsk")
  printed=$(tr -d '\r' < "$out" | grep -ao 'Package size: [0-9]*' | tail -1 | awk '{print $3}')
  [ "$printed" = "$pkg" ] || { echo "package size $pkg differs from the printed $printed for N=$n" >&2; exit 1; }

  ft="" pt=""
  for ((i = 0; i < r; i++)); do
    ft+="$(timed "$dir" "$floor_out" "$floor") "
    pt+="$(timed "$dir" "$out" "$polderix") "
  done
  fm=$(echo "$ft" | median)
  pm=$(echo "$pt" | median)
  (cd "$dir" && /usr/bin/time -f %M -o "$data/rss-$n.txt" "$polderix" </dev/null >"$out")
  rss=$(tail -1 "$data/rss-$n.txt")
  FLOOR[$n]=$fm POLD[$n]=$pm RATIO[$n]=$(calc "%.2f" "$pm / $fm") RSS[$n]=$rss PKG[$n]=$pkg
  echo "N=$n: $r runs, definitions $folder_bytes bytes"
  echo "  floor    times: $ft"
  echo "  polderix times: $pt"
  echo "  floor median $fm s, polderix median $pm s, ratio ${RATIO[$n]}"
  echo "  polderix peak RSS $rss KiB, package $pkg bytes"
  rss_limit=$(calc "%d" "(2 * $pkg + 16 * 1048576) / 1024")
  summary+=("summary N=$n: floor $(calc "%.4f" "$fm") s, polderix $(calc "%.4f" "$pm") s, ratio ${RATIO[$n]}, peak RSS $rss KiB (limit $rss_limit KiB), package $pkg bytes")
done

echo
verdict() { if awk "BEGIN { exit !($1) }"; then echo "ok"; else echo "MISSED"; fi; }
for n in "${sizes[@]}"; do
  if [ "$n" -ge 10000 ]; then
    echo "target ratio <= 1.5 at N=$n: ${RATIO[$n]} $(verdict "${RATIO[$n]} <= 1.5")"
  fi
  limit=$(calc "%d" "(2 * ${PKG[$n]} + 16 * 1048576) / 1024")
  echo "target peak RSS <= 2 x package + 16 MiB at N=$n: ${RSS[$n]} KiB <= $limit KiB $(verdict "${RSS[$n]} <= $limit")"
done
if [ -n "${POLD[10000]:-}" ] && [ -n "${POLD[100000]:-}" ]; then
  growth=$(calc "%.2f" "${POLD[100000]} / ${POLD[10000]}")
  echo "growth of polderix time from 10,000 to 100,000 files: x$growth $(verdict "$growth <= 11")"
fi
echo
printf '%s\n' "${summary[@]}"
