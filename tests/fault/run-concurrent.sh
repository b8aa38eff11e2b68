#!/usr/bin/env bash
# Runs at the same time in one folder: 2 and then 8 polderix started together on a folder of
# generated definitions that holds an earlier package, half of them stripping (-s), so that
# two different complete packages compete. Every run must exit 0 with the normal screen or 1
# with that screen ending in "* Error: Unable to write veskdefs.vsk"; afterwards veskdefs.vsk
# is exactly the package of one run that exited 0 (the earlier one only when none did), and no
# temporary file remains. Every second trial runs as where the file system has no unnamed files
# (the preloaded injector fails every O_TMPFILE open).
#
#   POLDERIX_CONCURRENT_TRIALS  trials for each number of runs (default 12)
#   POLDERIX_CONCURRENT_DEFS    definitions in the folder (default 2000)
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
fault_need POLDERIX POLDERIX_GEN_DEFS POLDERIX_FAULT_LIB
trials=${POLDERIX_CONCURRENT_TRIALS:-12}
count=${POLDERIX_CONCURRENT_DEFS:-2000}

work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-concurrent.XXXXXX")
trap 'rm -rf "$work"' EXIT
defs=$work/defs
"$POLDERIX_GEN_DEFS" "$defs" "$count" >/dev/null || exit 1
printf 'earlier package' >"$work/earlier.vsk"

# The screens and packages of the two kinds of run, each alone.
for kind in plain strip; do
  opt=()
  [ "$kind" = strip ] && opt=(-s)
  (cd "$defs" && "$POLDERIX" "${opt[@]}" >"$work/$kind.out") || exit 1
  mv "$defs/veskdefs.vsk" "$work/$kind.vsk"
  sed 's/^File veskdefs\.vsk written\.\r$/* Error: Unable to write veskdefs.vsk\r/' \
    "$work/$kind.out" >"$work/$kind-failed.out"
done

runs_total=0
declare -A ended
for together in 2 8; do
  for ((t = 1; t <= trials; t++)); do
    cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
    pids=()
    kinds=()
    for ((r = 0; r < together; r++)); do
      kind=plain
      ((r % 2)) && kind=strip
      opt=()
      [ "$kind" = strip ] && opt=(-s)
      # Every second trial as where the file system has no unnamed files, so that the named
      # temporary files and the removal of abandoned ones meet live runs.
      fault=""
      ((t % 2)) || fault="tmpfile:*:EOPNOTSUPP"
      (cd "$defs" && exec timeout 120 env POLDERIX_FAULT="$fault" LD_PRELOAD="$POLDERIX_FAULT_LIB" \
        "$POLDERIX" "${opt[@]}" </dev/null >"$work/run$r.out" 2>"$work/run$r.err") &
      pids+=($!)
      kinds+=("$kind")
    done
    allowed=(earlier)
    for ((r = 0; r < together; r++)); do
      wait "${pids[$r]}"
      status=$?
      kind=${kinds[$r]}
      runs_total=$((runs_total + 1))
      what="$together together, trial $t, run $((r + 1)) ($kind)"
      if [ "$status" -eq 0 ] && cmp -s "$work/run$r.out" "$work/$kind.out"; then
        ended["exited 0"]=$((${ended["exited 0"]:-0} + 1))
        allowed+=("$kind")
      elif [ "$status" -eq 1 ] && cmp -s "$work/run$r.out" "$work/$kind-failed.out"; then
        ended["failed with the error line"]=$((${ended["failed with the error line"]:-0} + 1))
      else
        fault_fail "$what: exit status $status, last line $(tail -n 1 "$work/run$r.out" | tr -d '\r' | tail -c 80)"
      fi
      [ -s "$work/run$r.err" ] && fault_fail "$what: standard error: $(head -c 200 "$work/run$r.err")"
    done
    final=other
    for kind in plain strip earlier; do
      cmp -s "$defs/veskdefs.vsk" "$work/$kind.vsk" && final=$kind
    done
    # The earlier package only when no run exited 0.
    [ ${#allowed[@]} -gt 1 ] && allowed=("${allowed[@]:1}")
    ok=0
    for kind in "${allowed[@]}"; do
      [ "$kind" = "$final" ] && ok=1
    done
    if [ "$ok" -eq 0 ]; then
      fault_fail "$together together, trial $t: veskdefs.vsk is the $final package; it may be: ${allowed[*]}"
    fi
    ended["$together together: final package $final"]=$((${ended["$together together: final package $final"]:-0} + 1))
    strays=$(fault_strays "$defs")
    [ -n "$strays" ] && fault_fail "$together together, trial $t: left in the folder: $(tr '\n' ' ' <<<"$strays")"
    (cd "$defs" && rm -f $strays)
  done
done

echo "trials: $trials with 2 runs, $trials with 8 runs; $runs_total runs on $count definitions"
for key in "${!ended[@]}"; do echo "  ${ended[$key]}: $key"; done | sort -t: -k2
fault_finish
