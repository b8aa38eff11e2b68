#!/usr/bin/env bash
# Kills at random moments. polderix packs a folder of 10,000 generated definitions that already
# holds a package and is killed with SIGKILL after a random delay; after every trial
# veskdefs.vsk must be byte for byte either the earlier package or the complete new one. Every
# second trial runs as where the file system has no unnamed files (the preloaded injector
# fails every O_TMPFILE open), so that the named temporary file is tried as well.
# Where the run writes the new package as an unnamed file (O_TMPFILE), only the instant between
# naming the complete file and renaming it over the earlier package could leave a named file
# of the killed run (veskdefs.vsk.PID.lN.tmp); where the temporary file has a name from the
# start, the killed run leaves it (veskdefs.vsk.PID.N.tmp). Nothing else may ever stand in the
# folder, and a later run removes such files once it can prove that no running process owns
# them (the process of that pid is gone and nobody holds the file's lock): a last run that is
# not killed must leave the folder holding the definitions and the package alone.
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
# Does the run write an unnamed file here? Does it without one when none can be made?
unnamed_here=0
for fault in "" "tmpfile:*:EOPNOTSUPP"; do
  cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
  rm -f "$work/log"
  (cd "$defs" && fault_run "$fault" "$work/log" "$POLDERIX" >/dev/null)
  cmp -s "$defs/veskdefs.vsk" "$work/new.vsk" || fault_fail "the run with fault '$fault' did not write the new package"
  [ -z "$fault" ] && unnamed_here=$(awk '$1 == "count" && $2 == "tmpfile" { print $3 }' "$work/log")
done
[ "$run_ms" -lt 1 ] && run_ms=1
echo "$count definitions, a run takes about $run_ms ms; $trials trials, every second one without unnamed files"

declare -A ended seen
killed_pids=" "
temps_left=0
temps_removed=0
for ((t = 1; t <= trials; t++)); do
  cp "$work/earlier.vsk" "$defs/veskdefs.vsk.copy" && mv "$defs/veskdefs.vsk.copy" "$defs/veskdefs.vsk"
  # Half of the kills anywhere in the run, half around its end, where the package is flushed
  # and put in place. The machine's load changes a run's time: the estimate follows what the
  # trials find (shorter after a run that ended before its kill, longer after a kill).
  if ((t % 4 < 2)); then
    delay=$((RANDOM % (run_ms * 6 / 5 + 1)))
  else
    delay=$((run_ms * 4 / 5 + RANDOM % (run_ms * 2 / 5 + 1)))
  fi
  # Odd trials as the run is here; even ones where no unnamed file can be made (the
  # preloaded injector fails every O_TMPFILE open; env hands over to polderix in place).
  if ((t % 2)) && [ "${unnamed_here:-0}" -gt 0 ]; then
    mode="unnamed temporary file"
    fault=""
  else
    mode="named temporary file"
    fault="tmpfile:*:EOPNOTSUPP"
  fi
  (cd "$defs" && exec env POLDERIX_FAULT="$fault" LD_PRELOAD="$POLDERIX_FAULT_LIB" "$POLDERIX" \
    >/dev/null 2>"$work/err" </dev/null) &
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
  [ "$how" = killed ] && killed_pids+=" $pid "
  # Only temporary files of killed runs may stand in the folder, the one of this run at most
  # once, and those of earlier trials only until a later run got as far as making its own.
  strays=$(fault_strays "$defs")
  left=""
  while IFS= read -r stray; do
    [ -n "$stray" ] || continue
    owner=""
    [[ $stray =~ ^veskdefs\.vsk\.([0-9]+)\.l?[0-9]+\.tmp$ ]] && owner=${BASH_REMATCH[1]}
    if [ -z "$owner" ] || [[ $killed_pids != *" $owner "* ]]; then
      fault_fail "trial $t (killed after $delay ms, $how): left in the folder: $stray"
      rm -f "$defs/$stray"
    elif [ "$owner" = "$pid" ]; then
      left=", its temporary file left"
      temps_left=$((temps_left + 1))
    elif [ -z "${seen[$stray]:-}" ]; then
      fault_fail "trial $t: $stray appeared after its run had ended"
    fi
    seen[$stray]=1
  done <<<"$strays"
  for stray in "${!seen[@]}"; do
    if [ ! -e "$defs/$stray" ]; then
      unset "seen[$stray]"
      [[ $stray == *".$pid."* ]] || temps_removed=$((temps_removed + 1))
    fi
  done
  key="$mode: $how, the $package package$left"
  ended[$key]=$((${ended[$key]:-0} + 1))
done

# A last run, not killed, in each mode: it removes what killed runs left and leaves nothing.
for fault in "" "tmpfile:*:EOPNOTSUPP"; do
  (cd "$defs" && env POLDERIX_FAULT="$fault" LD_PRELOAD="$POLDERIX_FAULT_LIB" "$POLDERIX" >/dev/null 2>&1) ||
    fault_fail "the last run failed"
  cmp -s "$defs/veskdefs.vsk" "$work/new.vsk" || fault_fail "the last run did not write the new package"
done
for stray in "${!seen[@]}"; do [ -e "$defs/$stray" ] || temps_removed=$((temps_removed + 1)); done
strays=$(fault_strays "$defs")
[ -n "$strays" ] && fault_fail "left after a last run: $(tr '\n' ' ' <<<"$strays")"
echo "kill trials: $trials; temporary files left by killed runs: $temps_left, removed by later runs: $temps_removed"
for key in "${!ended[@]}"; do echo "  ${ended[$key]}: $key"; done | sort -t: -k2,3
fault_finish
