#!/usr/bin/env bash
# Times polderix against two I/O floors on generated folders of 1,000, 10,000 and 100,000
# definitions, on a warm cache:
#   floor A: list the folder, read every definition whole, one after another (bench/floor);
#   floor B: list the folder, read every definition with T threads (the best T found here),
#            then write a file of the package's size, flush it, rename it and flush the
#            directory (bench/floor_b).
# The three are timed interleaved, and polderix and floor A once more pinned to two
# processors (taskset -c 0,1); then all three once more on a cold cache: every file of the
# folder dropped from the cache (posix_fadvise DONTNEED, bench/drop_cache) before each run.
#
# Usage: bench/run-bench.sh [--polderix PATH] [--floor PATH] [--floor-b PATH] [--gen PATH]
#                           [--million]
# Without the paths it builds the "bench" preset and takes the programs from build/bench.
# BENCH_SIZES="1000 10000" and BENCH_REPS="5 5" choose other sizes and repetitions;
# BENCH_THREADS="1 2 4" the thread counts tried for floor B (default: 1 2 3 4 6 8 12 16 up
# to the processors this process may use, and that number).
# --million (or BENCH_MILLION=1) adds a folder of 1,000,000 definitions (about 2.5 GB, 4 GB of disk
# under build/bench-data), compared with 100,000 for time and memory, and removed afterwards.
# The other generated folders are kept under build/bench-data and reused while the generator
# is unchanged.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
polderix="" floor="" floorb="" gen=""
million=${BENCH_MILLION:-0}
while [ $# -gt 0 ]; do
  case "$1" in
    --polderix) polderix="$2"; shift 2 ;;
    --floor) floor="$2"; shift 2 ;;
    --floor-b) floorb="$2"; shift 2 ;;
    --gen) gen="$2"; shift 2 ;;
    --million) million=1; shift ;;
    *) echo "usage: $0 [--polderix PATH] [--floor PATH] [--floor-b PATH] [--gen PATH] [--million]" >&2
       exit 2 ;;
  esac
done
if [ -z "$polderix" ] || [ -z "$floor" ] || [ -z "$floorb" ] || [ -z "$gen" ]; then
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
  : "${polderix:=$root/build/bench/bin/polderix}"
  : "${floor:=$root/build/bench/bench/floor}"
  : "${floorb:=$root/build/bench/bench/floor_b}"
  : "${gen:=$root/build/bench/bench/gen_defs}"
fi
polderix="$(realpath "$polderix")" floor="$(realpath "$floor")" floorb="$(realpath "$floorb")"
gen="$(realpath "$gen")"
drop="$(dirname "$floor")/drop_cache"
for p in "$polderix" "$floor" "$floorb" "$gen"; do
  [ -x "$p" ] || { echo "not an executable: $p" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed for the peak memory" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is needed for the pinned runs" >&2; exit 2; }

read -r -a sizes <<< "${BENCH_SIZES:-1000 10000 100000}"
read -r -a reps <<< "${BENCH_REPS:-5 5 3}"
cpus=$(nproc)
if [ -n "${BENCH_THREADS:-}" ]; then
  read -r -a thread_counts <<< "$BENCH_THREADS"
else
  thread_counts=()
  for t in 1 2 3 4 6 8 12 16; do [ "$t" -le "$cpus" ] && thread_counts+=("$t"); done
  case " ${thread_counts[*]} " in *" $cpus "*) ;; *) thread_counts+=("$cpus") ;; esac
fi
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

# Generates the folder of n definitions unless it is there and current.
generate() {
  local n="$1" dir="$2"
  if [ ! -f "$dir/.stamp" ] || [ "$(cat "$dir/.stamp")" != "$(stamp_of "$n")" ]; then
    rm -rf "$dir"
    "$gen" "$dir" "$n" "$seed" >/dev/null
    stamp_of "$n" > "$dir/.stamp"
  fi
}

# Warms the cache, checks the run and sets pkg to the package size.
check_run() {
  local n="$1" dir="$2" out="$3" floor_out="$4"
  timed "$dir" "$floor_out" "$floor" >/dev/null
  timed "$dir" "$out" "$polderix" >/dev/null
  grep -q "File veskdefs.vsk written." "$out" || { echo "polderix did not write the package for N=$n" >&2; exit 1; }
  pkg=$(stat -c %s "$dir/veskdefs.vsk")
  local printed
  printed=$(tr -d '\r' < "$out" | grep -ao 'Package size: [0-9]*' | tail -1 | awk '{print $3}')
  [ "$printed" = "$pkg" ] || { echo "package size $pkg differs from the printed $printed for N=$n" >&2; exit 1; }
}

peak_rss() {
  local dir="$1" out="$2" rss_file="$3"
  (cd "$dir" && /usr/bin/time -f %M -o "$rss_file" "$polderix" </dev/null >"$out")
  tail -1 "$rss_file"
}

echo "processors: $cpus (nproc), floor B thread counts tried: ${thread_counts[*]}"
declare -A FLOOR FLOORB BEST_T POLD RATIO RATIO_B PIN_FLOOR PIN_POLD RATIO_PIN RSS PKG COLD
summary=()
for idx in "${!sizes[@]}"; do
  n="${sizes[$idx]}"
  r="${reps[$idx]:-3}"
  dir="$data/n$n"
  generate "$n" "$dir"
  folder_bytes=$(find "$dir" -maxdepth 1 -name '*.vesk.xml' -printf '%s\n' | awk '{s += $1} END {printf "%.0f\n", s}')
  out="$data/out-$n.txt"
  floor_out="$data/floor-$n.txt"
  check_run "$n" "$dir" "$out" "$floor_out"

  # Floor B's thread count: the fastest median of three rounds, the counts interleaved.
  declare -A tb=()
  timed "$dir" "$floor_out" "$floorb" 1 "$pkg" >/dev/null
  for ((i = 0; i < 3; i++)); do
    for t in "${thread_counts[@]}"; do tb[$t]+="$(timed "$dir" "$floor_out" "$floorb" "$t" "$pkg") "; done
  done
  best_t="" best_tm="" tried=""
  for t in "${thread_counts[@]}"; do
    m=$(echo "${tb[$t]}" | median)
    tried+=" T=$t $(calc "%.4f" "$m")"
    if [ -z "$best_t" ] || awk "BEGIN { exit !($m < $best_tm) }"; then best_t=$t best_tm=$m; fi
  done
  unset tb

  ft="" fbt="" pt="" pft="" ppt=""
  for ((i = 0; i < r; i++)); do
    ft+="$(timed "$dir" "$floor_out" "$floor") "
    fbt+="$(timed "$dir" "$floor_out" "$floorb" "$best_t" "$pkg") "
    pt+="$(timed "$dir" "$out" "$polderix") "
    pft+="$(timed "$dir" "$floor_out" taskset -c 0,1 "$floor") "
    ppt+="$(timed "$dir" "$out" taskset -c 0,1 "$polderix") "
  done
  fm=$(echo "$ft" | median)
  fbm=$(echo "$fbt" | median)
  pm=$(echo "$pt" | median)
  pfm=$(echo "$pft" | median)
  ppm=$(echo "$ppt" | median)
  # Cold: the folder's pages dropped before each run.
  cft="" cfbt="" cpt=""
  if [ -x "$drop" ]; then
    for ((i = 0; i < r; i++)); do
      (cd "$dir" && "$drop" >/dev/null)
      cft+="$(timed "$dir" "$floor_out" "$floor") "
      (cd "$dir" && "$drop" >/dev/null)
      cfbt+="$(timed "$dir" "$floor_out" "$floorb" "$best_t" "$pkg") "
      (cd "$dir" && "$drop" >/dev/null)
      cpt+="$(timed "$dir" "$out" "$polderix") "
    done
    cfm=$(echo "$cft" | median)
    cfbm=$(echo "$cfbt" | median)
    cpm=$(echo "$cpt" | median)
    COLD[$n]="cold cache: floor A $(calc "%.4f" "$cfm") s, floor B $(calc "%.4f" "$cfbm") s (T=$best_t), polderix $(calc "%.4f" "$cpm") s, polderix/floor A $(calc "%.2f" "$cpm / $cfm"), polderix/floor B $(calc "%.2f" "$cpm / $cfbm")"
  fi
  rss=$(peak_rss "$dir" "$out" "$data/rss-$n.txt")
  FLOOR[$n]=$fm FLOORB[$n]=$fbm BEST_T[$n]=$best_t POLD[$n]=$pm RSS[$n]=$rss PKG[$n]=$pkg
  RATIO[$n]=$(calc "%.2f" "$pm / $fm") RATIO_B[$n]=$(calc "%.2f" "$pm / $fbm")
  PIN_FLOOR[$n]=$pfm PIN_POLD[$n]=$ppm RATIO_PIN[$n]=$(calc "%.2f" "$ppm / $pfm")
  echo "N=$n: $r runs, definitions $folder_bytes bytes"
  echo "  floor    times: $ft"
  echo "  polderix times: $pt"
  echo "  floor median $fm s, polderix median $pm s, ratio ${RATIO[$n]}"
  echo "  polderix peak RSS $rss KiB, package $pkg bytes"
  echo "  floor B threads (median of 3):$tried; best T=$best_t"
  echo "  floor B times (T=$best_t): $fbt"
  echo "  floor A median $fm s, floor B median $fbm s, polderix median $pm s"
  echo "  polderix/floor A ${RATIO[$n]}, polderix/floor B ${RATIO_B[$n]}"
  echo "  pinned to processors 0,1: floor A times: $pft"
  echo "  pinned to processors 0,1: polderix times: $ppt"
  echo "  pinned to processors 0,1: floor A median $pfm s, polderix median $ppm s, polderix/floor A ${RATIO_PIN[$n]}"
  if [ -n "${COLD[$n]:-}" ]; then
    echo "  cold cache: floor A times: $cft"
    echo "  cold cache: floor B times (T=$best_t): $cfbt"
    echo "  cold cache: polderix times: $cpt"
    echo "  ${COLD[$n]}"
    summary+=("summary N=$n: ${COLD[$n]}")
  fi
  rss_limit=$(calc "%d" "(2 * $pkg + 16 * 1048576) / 1024")
  summary+=("summary N=$n: floor $(calc "%.4f" "$fm") s, polderix $(calc "%.4f" "$pm") s, ratio ${RATIO[$n]}, peak RSS $rss KiB (limit $rss_limit KiB), package $pkg bytes")
  summary+=("summary N=$n: floor A $(calc "%.4f" "$fm") s, floor B $(calc "%.4f" "$fbm") s (T=$best_t), polderix $(calc "%.4f" "$pm") s, polderix/floor A ${RATIO[$n]}, polderix/floor B ${RATIO_B[$n]}, pinned to 0,1 polderix/floor A ${RATIO_PIN[$n]}, peak RSS $rss KiB, package $pkg bytes")
done

if [ "$million" = "1" ]; then
  n=1000000
  dir="$data/n$n"
  echo
  echo "N=$n: generating about 2.5 GB of definitions (4 GB of disk) under $dir (removed afterwards)"
  rm -rf "$dir"
  trap 'rm -rf "$dir"' EXIT
  "$gen" "$dir" "$n" "$seed" >/dev/null
  folder_bytes=$(find "$dir" -maxdepth 1 -name '*.vesk.xml' -printf '%s\n' | awk '{s += $1} END {printf "%.0f\n", s}')
  out="$data/out-$n.txt"
  floor_out="$data/floor-$n.txt"
  check_run "$n" "$dir" "$out" "$floor_out"
  ft="" pt=""
  for ((i = 0; i < 3; i++)); do
    ft+="$(timed "$dir" "$floor_out" "$floor") "
    pt+="$(timed "$dir" "$out" "$polderix") "
  done
  fm=$(echo "$ft" | median)
  pm=$(echo "$pt" | median)
  rss=$(peak_rss "$dir" "$out" "$data/rss-$n.txt")
  FLOOR[$n]=$fm POLD[$n]=$pm RSS[$n]=$rss PKG[$n]=$pkg RATIO[$n]=$(calc "%.2f" "$pm / $fm")
  echo "N=$n: 3 runs, definitions $folder_bytes bytes"
  echo "  floor A times: $ft"
  echo "  polderix times: $pt"
  echo "  floor A median $fm s, polderix median $pm s, polderix/floor A ${RATIO[$n]}"
  echo "  polderix peak RSS $rss KiB, package $pkg bytes"
  summary+=("summary N=$n: floor A $(calc "%.4f" "$fm") s, polderix $(calc "%.4f" "$pm") s, polderix/floor A ${RATIO[$n]}, peak RSS $rss KiB, package $pkg bytes")
  rm -rf "$dir"
  trap - EXIT
  echo "  removed $dir"
fi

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
for n in "${sizes[@]}"; do
  if [ "$n" -ge 10000 ]; then
    echo "target polderix <= 0.8 x floor A at N=$n: ${RATIO[$n]} $(verdict "${RATIO[$n]} <= 0.8")"
    echo "target polderix <= 1.2 x floor B at N=$n: ${RATIO_B[$n]} $(verdict "${RATIO_B[$n]} <= 1.2")"
    echo "target pinned to 0,1 polderix <= 1.3 x floor A at N=$n: ${RATIO_PIN[$n]} $(verdict "${RATIO_PIN[$n]} <= 1.3")"
  fi
done
if [ -n "${RSS[100000]:-}" ]; then
  echo "target peak RSS <= 48 MiB at N=100000: ${RSS[100000]} KiB $(verdict "${RSS[100000]} <= 49152")"
  if [ -n "${RSS[1000]:-}" ]; then
    echo "target peak RSS at N=100000 within 8 MiB of N=1000: ${RSS[100000]} - ${RSS[1000]} KiB $(verdict "${RSS[100000]} - ${RSS[1000]} <= 8192")"
  fi
fi
if [ -n "${POLD[1000000]:-}" ]; then
  if [ -n "${POLD[100000]:-}" ]; then
    growth=$(calc "%.2f" "${POLD[1000000]} / ${POLD[100000]}")
    echo "target polderix time at N=1000000 <= 11 x N=100000: x$growth $(verdict "$growth <= 11")"
  fi
  echo "target peak RSS <= 48 MiB at N=1000000: ${RSS[1000000]} KiB $(verdict "${RSS[1000000]} <= 49152")"
  if [ -n "${RSS[1000]:-}" ]; then
    echo "target peak RSS at N=1000000 within 8 MiB of N=1000: ${RSS[1000000]} - ${RSS[1000]} KiB $(verdict "${RSS[1000000]} - ${RSS[1000]} <= 8192")"
  fi
fi
echo
printf '%s\n' "${summary[@]}"
