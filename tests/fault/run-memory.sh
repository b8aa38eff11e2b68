#!/usr/bin/env bash
# Too little memory, end to end, under a limit on address space (ulimit -v):
#   1. a 300 MB definition next to normal ones under 250,000 KiB: the large one is reported and
#      packed as an unreadable one ("* Warn: Unable to parse file ..."), the run goes on and
#      ends as the run in which that file cannot be opened, byte for byte; the lint reports
#      it as unreadable;
#   2. a sweep of limits, from the lowest at which each program starts at all (its help comes
#      out whole) upwards: polderix on 2,000 definitions, polderix-inspect showing their package
#      (as text and as JSON), polderix-identify with it. Each run ends as it does without a
#      limit, or with its own error: polderix exit 0 with exactly the screen and package of the
#      run without a limit (a definition is never packed empty because memory was short for a
#      moment), or exit 1 with "* Error: Unable to write veskdefs.vsk", "* Error: Unable to read
#      the directory" or "* Error: Out of memory", the earlier package untouched and no
#      temporary file; polderix-inspect and
#      polderix-identify exit 2 with "out of memory" on standard error. Never an abort. Some
#      limit must leave polderix unable to make the package.
#
#   POLDERIX_MEMORY_STEPS  limits in each sweep (default 48)
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
fault_need POLDERIX POLDERIX_INSPECT POLDERIX_IDENTIFY POLDERIX_GEN_DEFS POLDERIX_FAULT_LIB
steps=${POLDERIX_MEMORY_STEPS:-48}

work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- 1. one definition too large for the memory left ---------------------------------------
big=$work/big
mkdir "$big"
fault_write_def "$big/alpha.vesk.xml" Alpha 414C50 0
fault_write_def "$big/beta.vesk.xml" Beta 4245 4
{
  printf '<Vesk><Info><FileType>Huge</FileType><Ext>HUG</Ext><ExtraInfo><Rem>'
  head -c 300000000 /dev/zero | tr '\0' h
  printf '</Rem></ExtraInfo></Info></Vesk>\r\n'
} >"$big/huge.vesk.xml"
printf 'earlier package' >"$work/earlier.vsk"
cp "$work/earlier.vsk" "$big/veskdefs.vsk"
(cd "$big" && fault_run "open@huge.vesk.xml:EIO" "$work/log" "$POLDERIX" >"$work/unreadable.out")
mv "$big/veskdefs.vsk" "$work/unreadable.vsk"
grep -q 'Warn: Unable to parse file huge.vesk.xml' "$work/unreadable.out" ||
  fault_fail "the run with huge.vesk.xml unopenable does not report it"
cp "$work/earlier.vsk" "$big/veskdefs.vsk"
(cd "$big" && ulimit -v 250000 && exec "$POLDERIX" >"$work/out" 2>"$work/err")
status=$?
[ "$status" -eq 0 ] || fault_fail "huge definition under 250000 KiB: exit status $status, $(head -c 200 "$work/err")"
[ -s "$work/err" ] && fault_fail "huge definition under 250000 KiB: standard error: $(head -c 200 "$work/err")"
cmp -s "$work/out" "$work/unreadable.out" ||
  fault_fail "huge definition under 250000 KiB: the screen is not that of the run with it unreadable"
cmp -s "$big/veskdefs.vsk" "$work/unreadable.vsk" ||
  fault_fail "huge definition under 250000 KiB: the package is not that of the run with it unreadable"
(cd "$big" && ulimit -v 250000 && exec "$POLDERIX_INSPECT" --lint >"$work/out" 2>"$work/err")
status=$?
if [ "$status" -ne 1 ] || [ -s "$work/err" ] ||
  ! grep -q '^huge.vesk.xml:1: warning: cannot be read: packed empty$' "$work/out"; then
  fault_fail "lint of the huge definition under 250000 KiB: status $status, $(head -c 200 "$work/out") $(head -c 200 "$work/err")"
fi
rm -rf "$big"
echo "a 300 MB definition under 250000 KiB: packed as unreadable, the run went on"

# --- 2. a sweep of limits ----------------------------------------------------------------
defs=$work/defs
"$POLDERIX_GEN_DEFS" "$defs" 2000 >/dev/null || exit 1
(cd "$defs" && "$POLDERIX" >"$work/normal.out") || exit 1
mv "$defs/veskdefs.vsk" "$work/normal.vsk"
sed 's/^File veskdefs\.vsk written\.\r$/* Error: Unable to write veskdefs.vsk\r/' \
  "$work/normal.out" >"$work/write-failed.out"
{
  head -n 2 "$work/normal.out"
  printf '\r\n* Error: Unable to read the directory\r\n'
} >"$work/count-failed.out"
{
  head -n 4 "$work/normal.out"
  printf '* Error: Unable to read the directory\r\n'
} >"$work/list-failed.out"
"$POLDERIX_INSPECT" "$work/normal.vsk" >"$work/show.out" || exit 1
"$POLDERIX_INSPECT" --json "$work/normal.vsk" >"$work/json.out" || exit 1
head -c 4096 "$work/normal.vsk" >"$work/sample.bin"
"$POLDERIX_IDENTIFY" -p "$work/normal.vsk" -a "$work/sample.bin" >"$work/identify.out" || exit 1

# The lowest limit, in steps of 256 KiB, at which the program's help comes out whole.
floor_of() {
  local expected limit
  expected=$("$@" 2>&1)
  for ((limit = 2048; limit < 262144; limit += 256)); do
    [ "$( (ulimit -v $limit && exec "$@") 2>&1)" = "$expected" ] && break
  done
  echo "$limit"
}

# The lowest limit, a quarter up at a time from floor, at which the program in the current
# folder (the earlier package put back first) gives the output of expected and exit 0.
ceiling_of() {
  local limit=$1 expected=$2
  shift 2
  while [ "$limit" -lt 4194304 ]; do
    cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
    if (cd "$defs" && ulimit -v $limit && exec "$@" </dev/null >"$work/out" 2>/dev/null) &&
      cmp -s "$work/out" "$expected"; then
      break
    fi
    limit=$((limit * 5 / 4))
  done
  echo "$limit"
}

# Limits from where the program starts to a little above where it does all its work, evenly.
declare -a limits
sweep_limits() {
  local floor=$1 ceiling=$2 s
  limits=()
  for ((s = 0; s < steps; s++)); do
    limits+=($((floor + (ceiling + 1024 - floor) * s / (steps - 1))))
  done
}

declare -A ended
runs=0
floor=$(floor_of "$POLDERIX" -?)
sweep_limits "$floor" "$(ceiling_of "$floor" "$work/normal.out" "$POLDERIX")"
echo "polderix: limits from $floor to ${limits[-1]} KiB"
# polderix: the outcome of one limit
for limit in "${limits[@]}"; do
  cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
  (cd "$defs" && ulimit -v $limit && exec "$POLDERIX" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  runs=$((runs + 1))
  what="polderix under $limit KiB"
  last=$(tail -n 1 "$work/out" | tr -d '\r')
  if [ "$status" -eq 0 ] && cmp -s "$work/out" "$work/normal.out" &&
    cmp -s "$defs/veskdefs.vsk" "$work/normal.vsk"; then
    outcome="written as without a limit"
  elif [ "$status" -eq 1 ] && cmp -s "$work/out" "$work/write-failed.out"; then
    outcome="not written: Unable to write"
  elif [ "$status" -eq 1 ] && { cmp -s "$work/out" "$work/count-failed.out" ||
    cmp -s "$work/out" "$work/list-failed.out"; }; then
    outcome="not written: Unable to read the directory"
  elif [ "$status" -eq 1 ] && [ "$last" = "* Error: Out of memory" ]; then
    outcome="not written: Out of memory"
  else
    outcome="wrong"
    fault_fail "$what: exit status $status, last line $(tail -c 100 <<<"$last") $(head -c 200 "$work/err")"
  fi
  [ -s "$work/err" ] && fault_fail "$what: standard error: $(head -c 200 "$work/err")"
  if [ "${outcome%%:*}" = "not written" ]; then
    cmp -s "$defs/veskdefs.vsk" "$work/earlier.vsk" || fault_fail "$what: the earlier package was changed"
  fi
  strays=$(fault_strays "$defs")
  [ -n "$strays" ] && fault_fail "$what: left in the folder: $(tr '\n' ' ' <<<"$strays")"
  ended["polderix: $outcome"]=$((${ended["polderix: $outcome"]:-0} + 1))
done
[ -n "${ended["polderix: not written: Unable to write"]:-}${ended["polderix: not written: Out of memory"]:-}" ] ||
  fault_fail "no limit of the sweep left polderix unable to make the package"

# polderix-inspect and polderix-identify: the same output as without a limit, or exit 2 and
# "out of memory".
sweep_reader() {
  local label=$1 expected=$2
  shift 2
  local floor limit status outcome
  floor=$(floor_of "$1" --help)
  sweep_limits "$floor" "$(ceiling_of "$floor" "$expected" "$@")"
  echo "$label: limits from $floor to ${limits[-1]} KiB"
  for limit in "${limits[@]}"; do
    (ulimit -v $limit && exec "$@" >"$work/out" 2>"$work/err")
    status=$?
    runs=$((runs + 1))
    if [ "$status" -eq 0 ] && cmp -s "$work/out" "$expected" && [ ! -s "$work/err" ]; then
      outcome="as without a limit"
    elif [ "$status" -eq 2 ] && [ ! -s "$work/out" ] && grep -q ': out of memory$' "$work/err" &&
      [ "$(wc -l <"$work/err")" -eq 1 ]; then
      outcome="out of memory (exit 2)"
    else
      outcome="wrong"
      fault_fail "$label under $limit KiB: exit status $status, $(head -c 100 "$work/out") $(head -c 200 "$work/err")"
    fi
    ended["$label: $outcome"]=$((${ended["$label: $outcome"]:-0} + 1))
  done
}
sweep_reader "polderix-inspect" "$work/show.out" "$POLDERIX_INSPECT" "$work/normal.vsk"
sweep_reader "polderix-inspect --json" "$work/json.out" "$POLDERIX_INSPECT" --json "$work/normal.vsk"
sweep_reader "polderix-identify" "$work/identify.out" "$POLDERIX_IDENTIFY" -p "$work/normal.vsk" -a "$work/sample.bin"

echo "limits swept: $steps a program, from where each starts to where it does all its work; $runs runs"
for key in "${!ended[@]}"; do echo "  ${ended[$key]}: $key"; done | sort -t: -k2
fault_finish
