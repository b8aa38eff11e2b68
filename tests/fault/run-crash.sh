#!/usr/bin/env bash
# Kills at random moments. polderix packs a folder of 10,000 generated definitions that already
# holds a package and is killed with SIGKILL after a random delay; after every trial
# veskdefs.vsk must be byte for byte either the earlier package or the complete new one.
# Where the run writes the new package as an unnamed file (O_TMPFILE), nothing else may be left
# in the folder; only the instant between naming the complete file and renaming it over the
# earlier package can leave that one named file of the killed run
# (veskdefs.vsk.PID.lN.tmp), and it is counted apart. Where the temporary file has a name from
# the start, at most the one temporary file of the killed run (veskdefs.vsk.PID.N.tmp) may be
# left. Such a file is left alone by later runs (no run can prove that the process of that pid
# is gone rather than another one's); the script removes it before the next trial.
#
#   POLDERIX_CRASH_TRIALS   kill trials (default 40; a soak run takes hundreds)
#   POLDERIX_CRASH_DEFS     definitions in the folder (default 10000)
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
fault_need POLDERIX POLDERIX_INSPECT POLDERIX_GEN_DEFS POLDERIX_FAULT_LIB
trials=${POLDERIX_CRASH_TRIALS:-40}
count=${POLDERIX_CRASH_DEFS:-10000}

work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-crash.XXXXXX")
trap 'rm -rf "$work"' EXIT
defs=$work/defs
"$POLDERIX_GEN_DEFS" "$defs" "$count" >/dev/null || exit 1

# The earlier package (stripped) and the new one (complete), both checked whole.
(cd "$defs" && "$POLDERIX" -s >/dev/null) || exit 1
mv "$defs/veskdefs.vsk" "$work/earlier.vsk"
# A run's time, started as the trials start it: the shortest of three.
run_ms=
for _ in 1 2 3; do
  cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
  start=$(date +%s%N)
  (cd "$defs" && exec "$POLDERIX" >/dev/null) &
  wait $! || exit 1
  ms=$((($(date +%s%N) - start) / 1000000))
  [ -z "$run_ms" ] || [ "$ms" -lt "$run_ms" ] && run_ms=$ms
done
mv "$defs/veskdefs.vsk" "$work/new.vsk"
for p in earlier new; do
  "$POLDERIX_INSPECT" "$work/$p.vsk" >/dev/null || {
    echo "the $p package is not sound"
    exit 1
  }
done
cmp -s "$work/earlier.vsk" "$work/new.vsk" && {
  echo "the earlier and the new package are the same"
  exit 1
}
# Does the run write an unnamed file here?
cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
(cd "$defs" && fault_run "" "$work/log" "$POLDERIX" >/dev/null)
unnamed=$(awk '$1 == "count" && $2 == "o_tmpfile" { print $3 }' "$work/log")
[ "${unnamed:-0}" -gt 0 ] && mode="unnamed temporary file" || mode="named temporary file"
[ "$run_ms" -lt 1 ] && run_ms=1
echo "$count definitions, a run takes about $run_ms ms, $mode; $trials trials"

declare -A ended
for ((t = 1; t <= trials; t++)); do
  cp "$work/earlier.vsk" "$defs/veskdefs.vsk.copy" && mv "$defs/veskdefs.vsk.copy" "$defs/veskdefs.vsk"
  # Half of the kills anywhere in the run, half around its end, where the package is flushed
  # and put in place. The machine's load changes a run's time: the estimate follows what the
  # trials find (shorter after a run that ended before its kill, longer after a kill).
  if ((t % 2)); then
    delay=$((RANDOM % (run_ms * 6 / 5 + 1)))
  else
    delay=$((run_ms * 4 / 5 + RANDOM % (run_ms * 2 / 5 + 1)))
  fi
  (cd "$defs" && exec "$POLDERIX" >/dev/null 2>"$work/err" </dev/null) &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  status=$?
  if [ "$status" -eq 137 ]; then
    how=killed
    run_ms=$((run_ms * 21 / 20 + 1))
  else
    how="ended by itself ($status)"
    run_ms=$((run_ms * 9 / 10 + 1))
  fi
  if cmp -s "$defs/veskdefs.vsk" "$work/earlier.vsk"; then
    package=earlier
  elif cmp -s "$defs/veskdefs.vsk" "$work/new.vsk"; then
    package=new
  else
    package=other
    fault_fail "trial $t (killed after $delay ms, $how): veskdefs.vsk is neither the earlier nor the new package ($(stat -c %s "$defs/veskdefs.vsk" 2>/dev/null || echo missing) bytes)"
  fi
  if [ "$how" != killed ] && { [ "$status" -ne 0 ] || [ "$package" != new ]; }; then
    fault_fail "trial $t: a run that was not killed ended with status $status and the $package package"
  fi
  strays=$(fault_strays "$defs")
  left=""
  if [ -n "$strays" ]; then
    if [ "$mode" = "unnamed temporary file" ]; then
      allowed="^veskdefs\.vsk\.$pid\.l[0-9]+\.tmp$"
    else
      allowed="^veskdefs\.vsk\.$pid\.[0-9]+\.tmp$"
    fi
    if [ "$(wc -l <<<"$strays")" -eq 1 ] && [[ $strays =~ $allowed ]]; then
      left=", its temporary file left"
      rm -f "$defs/$strays"
    else
      fault_fail "trial $t (killed after $delay ms, $how): left in the folder: $(tr '\n' ' ' <<<"$strays")"
      (cd "$defs" && rm -f $strays)
    fi
  fi
  key="$how, the $package package$left"
  ended[$key]=$((${ended[$key]:-0} + 1))
done

echo "kill trials: $trials"
for key in "${!ended[@]}"; do echo "  ${ended[$key]}: $key"; done | sort -t: -k2
fault_finish
