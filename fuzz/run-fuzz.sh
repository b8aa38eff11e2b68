#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, two at a time, each
# from its seed corpus (fuzz/corpus/<target>, never written) plus a working corpus under the
# build folder. Prints each target's closing "Done N runs" line; fails on any finding, and
# keeps the input that caused it under build/fuzz/artifacts/.
#   POLDERIX_FUZZ_SECONDS  seconds per target (default 60)
#   POLDERIX_FUZZ_JOBS     targets run at the same time (default 2)
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${POLDERIX_FUZZ_SECONDS:-60}
jobs=${POLDERIX_FUZZ_JOBS:-2}
build=build/fuzz

cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz || exit 1

targets=()
for f in fuzz/*_fuzz.cpp; do
  name=$(basename "$f" .cpp)
  [ -x "$build/fuzz/$name" ] && targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target was built"
  exit 1
fi

mkdir -p "$build/artifacts" "$build/logs"
run_one() {
  local name=$1 seeds=fuzz/corpus/${1%_fuzz} work=$build/corpus-work/$1 dict=()
  mkdir -p "$work"
  [ -d "$seeds" ] || seeds=
  case $name in
    reader_fuzz | read_encode_fuzz) dict=(-dict=fuzz/definition.dict) ;;
    number_fuzz) dict=(-dict=fuzz/number.dict) ;;
    import_fuzz) dict=(-dict=fuzz/mimeinfo.dict) ;;
  esac
  "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
    -max_len=4096 -print_final_stats=0 "${dict[@]}" \
    -artifact_prefix="$build/artifacts/$name-" "$work" ${seeds:+"$seeds"} >"$build/logs/$name.log" 2>&1
}

pids=()
names=()
status=0
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if wait "$pid"; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$build/logs/$name.log" | tail -1)"
  else
    status=1
    echo "$name: FINDING (log: $build/logs/$name.log)"
    grep -E 'ERROR|fuzz fault|runtime error|Test unit written|SUMMARY' "$build/logs/$name.log" | head -20
  fi
}
for t in "${targets[@]}"; do
  [ ${#pids[@]} -ge "$jobs" ] && wait_one
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done
exit $status
