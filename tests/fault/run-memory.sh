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
#      moment), or exit 1 with "* Error: Unable to write veskdefs.vsk" or "* Error: Out of
#      memory" (also where the listing did not fit), the earlier package untouched and no
#      temporary file; polderix-inspect and
#      polderix-identify exit 2 with "out of memory" on standard error. Never an abort. Some
#      limit must leave polderix unable to make the package.
#
#   3. many threads and many files, each limit repeated: polderix on 5,000 definitions,
#      polderix-identify -r over 3,000 small files with the default threads and with -j 64, and
#      the C interface from 8 threads, polderix-learn from 200 samples with the default threads
#      and with -j 64 (its error only ever the program's "out of memory", never a sample's), from
#      where each starts to a tenth above the address space its run without a limit maps: the
#      same outcomes, never an abort; polderix-inspect --test on a folder with samples and
#      polderix-import as in 2.
#
#   4. polderix on 20,000 definitions, each limit repeated, from where the listing runs out of
#      memory while the workers read ahead what it has listed, and around 90 MB (where the threads'
#      stacks and arenas once left the run short): the same outcomes, never a death by a signal;
#      around 90 MB always the package of the run without a limit.
#
#   POLDERIX_MEMORY_STEPS         limits in each sweep of 2. (default 48)
#   POLDERIX_MEMORY_THREAD_STEPS  limits in each sweep of 3. (default 12)
#   POLDERIX_MEMORY_REPEATS       runs at each limit of 3. (default 2)
#   POLDERIX_MEMORY_DEFS, POLDERIX_MEMORY_FILES  the definitions and files of 3. (5,000, 3,000)
#   POLDERIX_MEMORY_LISTING_REPEATS  runs at each limit of 4. (default 3; 100 for a manual run)
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
fault_need POLDERIX POLDERIX_INSPECT POLDERIX_IDENTIFY POLDERIX_GEN_DEFS POLDERIX_FAULT_LIB \
  POLDERIX_CAPI_THREADS POLDERIX_LEARN POLDERIX_IMPORT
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
  ! grep -q '^huge.vesk.xml:1: warning: cannot be read (out of memory): packed empty$' "$work/out"; then
  fault_fail "lint of the huge definition under 250000 KiB: status $status, $(head -c 200 "$work/out") $(head -c 200 "$work/err")"
fi
rm -rf "$big"
echo "a 300 MB definition under 250000 KiB: packed as unreadable, the run went on"

# --- 2. a sweep of limits ----------------------------------------------------------------
# The run in folder without a limit (screen and package into $work/NAME.out and NAME.vsk), and
# the screen of its run that fails to write.
expect_polderix() {
  local folder=$1 name=$2
  (cd "$folder" && "$POLDERIX" >"$work/$name.out") || exit 1
  mv "$folder/veskdefs.vsk" "$work/$name.vsk"
  sed 's/^File veskdefs\.vsk written\.\r$/* Error: Unable to write veskdefs.vsk\r/' \
    "$work/$name.out" >"$work/$name.write-failed.out"
}

defs=$work/defs
"$POLDERIX_GEN_DEFS" "$defs" 2000 >/dev/null || exit 1
expect_polderix "$defs" normal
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
# folder (the earlier package put back first) gives the output of expected and the exit status
# want_status (0 unless set).
want_status=0
ceiling_of() {
  local limit=$1 expected=$2
  shift 2
  while [ "$limit" -lt 4194304 ]; do
    cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
    (cd "$defs" && ulimit -v $limit && exec "$@" </dev/null >"$work/out" 2>/dev/null)
    if [ $? -eq "$want_status" ] && cmp -s "$work/out" "$expected"; then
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
# polderix in folder under limit, over the earlier package: exactly the run of expect_polderix
# NAME, or exit 1 with its error line and the earlier package untouched; nothing on standard
# error, nothing left in the folder.
polderix_at() {
  local limit=$1 folder=$2 name=$3 label=$4 status what last outcome strays
  cp "$work/earlier.vsk" "$folder/veskdefs.vsk"
  (cd "$folder" && ulimit -v "$limit" && exec "$POLDERIX" </dev/null >"$work/out" 2>"$work/err")
  status=$?
  runs=$((runs + 1))
  what="$label under $limit KiB"
  last=$(tail -n 1 "$work/out" | tr -d '\r')
  if [ "$status" -eq 0 ] && cmp -s "$work/out" "$work/$name.out" &&
    cmp -s "$folder/veskdefs.vsk" "$work/$name.vsk"; then
    outcome="written as without a limit"
  elif [ "$status" -eq 1 ] && cmp -s "$work/out" "$work/$name.write-failed.out"; then
    outcome="not written: Unable to write"
  elif [ "$status" -eq 1 ] && [ "$last" = "* Error: Out of memory" ]; then
    outcome="not written: Out of memory"
  else
    outcome="wrong"
    fault_fail "$what: exit status $status, last line $(tail -c 100 <<<"$last") $(head -c 200 "$work/err")"
  fi
  [ -s "$work/err" ] && fault_fail "$what: standard error: $(head -c 200 "$work/err")"
  if [ "${outcome%%:*}" = "not written" ]; then
    cmp -s "$folder/veskdefs.vsk" "$work/earlier.vsk" || fault_fail "$what: the earlier package was changed"
  fi
  strays=$(fault_strays "$folder")
  [ -n "$strays" ] && fault_fail "$what: left in the folder: $(tr '\n' ' ' <<<"$strays")"
  ended["$label: $outcome"]=$((${ended["$label: $outcome"]:-0} + 1))
}
for limit in "${limits[@]}"; do polderix_at "$limit" "$defs" normal polderix; done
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
    if [ "$status" -eq "$want_status" ] && cmp -s "$work/out" "$expected" && [ ! -s "$work/err" ]; then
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

# --- 3. many threads and many files, every limit repeated -----------------------------------
# Where memory runs short while threads hold buffers: limits from where each program starts to a
# tenth above the most address space its run without a limit mapped (measured through the
# preloaded library), spread by a constant factor, so that threads start, and then fail to start
# or to get memory, at every stage. Each limit is tried again and again, since these faults come and go.
many=${POLDERIX_MEMORY_DEFS:-5000}
files=${POLDERIX_MEMORY_FILES:-3000}
thread_steps=${POLDERIX_MEMORY_THREAD_STEPS:-12}
repeats=${POLDERIX_MEMORY_REPEATS:-2}

# The most address space (KiB) the command mapped in a run without a limit.
peak_of() {
  rm -f "$work/peak"
  POLDERIX_PEAK_LOG="$work/peak" LD_PRELOAD="$POLDERIX_FAULT_LIB" "$@" >/dev/null 2>&1 </dev/null
  sed -n 's/^peak //p' "$work/peak" | sort -n | tail -n 1
}
# From floor to a tenth above peak, each limit the same factor above the one before: most of
# them where the threads begin to find too little.
thread_limits() {
  local floor=$1 peak=$2
  read -r -a limits < <(awk -v f="$floor" -v p="$peak" -v n="$thread_steps" 'BEGIN {
    for (s = 0; s < n; s++) printf "%d ", f * exp(log(p * 1.1 / f) * s / (n - 1)) }')
}

# polderix on many definitions, its workers one for each processor.
manydefs=$work/manydefs
"$POLDERIX_GEN_DEFS" "$manydefs" "$many" >/dev/null || exit 1
expect_polderix "$manydefs" many
peak=$(cd "$manydefs" && peak_of "$POLDERIX")
rm -f "$manydefs/veskdefs.vsk"
thread_limits "$floor" "$peak"
echo "polderix on $many definitions: limits from $floor to ${limits[-1]} KiB, each $repeats times"
for limit in "${limits[@]}"; do
  for ((r = 0; r < repeats; r++)); do polderix_at "$limit" "$manydefs" many "polderix, $many definitions"; done
done

# polderix-identify -r over many small files, with the default threads and with 64: the output
# of the run without a limit; or exit 1, each file whose memory ran out reported as such on
# standard error ("NAME: out of memory") and missing from the output, the rest as without a
# limit; or exit 2 with "out of memory" (the program's or the package's) last on standard error
# and the output up to there.
tree=$work/tree
mkdir -p "$tree/a" "$tree/b/c"
for ((i = 0; i < files; i++)); do
  case $((i % 3)) in
  0) head -c $((i % 700 + 1)) "$work/normal.vsk" >"$tree/a/f$i" ;;
  1) printf 'plain text %d\n' "$i" >"$tree/b/f$i" ;;
  2) head -c $((i % 5000 + 2048)) "$work/sample.bin" >"$tree/b/c/f$i" ;;
  esac
done
identify_at() {
  local limit=$1 expected=$2 label=$3 status outcome
  shift 3
  (ulimit -v "$limit" && exec "$@" >"$work/out" 2>"$work/err")
  status=$?
  runs=$((runs + 1))
  outcome=$(python3 - "$expected" "$work/out" "$work/err" "$status" <<'PYTHON'
import sys
expected, out, err = (open(p, "rb").read().split(b"\n")[:-1] for p in sys.argv[1:4])
status = int(sys.argv[4])
prefix = b"polderix-identify: "
# Exit 2: the program's "out of memory", or the package's ("PACKAGE: out of memory").
final = status == 2 and len(err) > 0 and err[-1].endswith(b"out of memory")
lost = {line[len(prefix):-len(b": out of memory")] for line in (err[:-1] if final else err)
        if line.startswith(prefix) and line.endswith(b": out of memory")}
if len(lost) != len(err) - final:
    print("wrong: standard error: %r" % err[:3])
kept = [line for line in expected if line.split(b": ")[0] not in lost]
if status == 0 and out == expected and not err:
    print("as without a limit")
elif status == 1 and lost and out == kept:
    print("files out of memory reported (exit 1)")
elif final and out == kept[:len(out)]:
    print("out of memory (exit 2)")
else:
    print("wrong: exit status %d, %d of %d lines, %r" % (status, len(out), len(expected), err[:3]))
PYTHON
  )
  [ "${outcome%%:*}" = "wrong" ] && fault_fail "$label under $limit KiB: ${outcome#wrong: }"
  ended["$label: $outcome"]=$((${ended["$label: $outcome"]:-0} + 1))
}
identify_floor=$(floor_of "$POLDERIX_IDENTIFY" --help)
for jobs in default 64; do
  command=("$POLDERIX_IDENTIFY" -p "$work/normal.vsk" -r "$tree")
  [ "$jobs" = default ] || command+=(-j "$jobs")
  "${command[@]}" >"$work/tree.out" 2>/dev/null
  peak=$(peak_of "${command[@]}")
  thread_limits "$identify_floor" "$peak"
  label="polderix-identify -r, $files files, $jobs threads"
  echo "$label: limits from $identify_floor to ${limits[-1]} KiB, each $repeats times"
  for limit in "${limits[@]}"; do
    for ((r = 0; r < repeats; r++)); do identify_at "$limit" "$work/tree.out" "$label" "${command[@]}"; done
  done
done

# The C interface from 8 threads: every call ends with its result or out of memory.
capi_files=("$tree"/a/f{0,3,6,9,12,15} "$tree"/b/f{1,4,7} "$tree"/b/c/f{2,5,8})
# The floor is where the program's usage (unbuffered, on standard error) still comes out: the
# libraries mapped and no heap at all. The C++ runtime sets its reserve for exceptions aside on
# the heap as it starts; without that reserve a failed allocation ends the process in the
# runtime itself (std::terminate from __cxa_allocate_exception, whatever the library does), so
# the sweep starts half a megabyte up, where the reserve fits.
capi_floor=$(($(floor_of "$POLDERIX_CAPI_THREADS") + 512))
peak=$(peak_of "$POLDERIX_CAPI_THREADS" "$work/normal.vsk" 8 "${capi_files[@]}")
thread_limits "$capi_floor" "$peak"
echo "the C interface from 8 threads: limits from $capi_floor to ${limits[-1]} KiB, each $repeats times"
for limit in "${limits[@]}"; do
  for ((r = 0; r < repeats; r++)); do
    (ulimit -v "$limit" && exec "$POLDERIX_CAPI_THREADS" "$work/normal.vsk" 8 "${capi_files[@]}" \
      >"$work/out" 2>"$work/err")
    status=$?
    runs=$((runs + 1))
    if [ "$status" -eq 0 ] && [ "$(cat "$work/out")" = ok ]; then
      outcome="every call ended with its result or out of memory"
    elif [ "$status" -eq 0 ] && [ "$(cat "$work/out")" = "out of memory" ]; then
      outcome="the package did not fit"
    else
      outcome="wrong"
      fault_fail "the C interface under $limit KiB: exit status $status, $(head -c 200 "$work/out") $(head -c 200 "$work/err")"
    fi
    ended["C interface, 8 threads: $outcome"]=$((${ended["C interface, 8 threads: $outcome"]:-0} + 1))
  done
done

# polderix-learn from 200 samples with the default threads and on 64: what it says without a
# limit, or exit 2 with the program's "out of memory" last on standard error, never a sample's
# (the threads give way down to one; memory that one thread cannot have is the run's).
samples=$work/samples
mkdir "$samples"
for ((i = 1; i <= 200; i++)); do
  { printf 'LRNFMT\0\1'; head -c $((i * 50)) "$work/normal.vsk"; printf 'Only-Mine-Has-This'; } >"$samples/s$i"
done
learn_floor=$(floor_of "$POLDERIX_LEARN" --help)
for jobs in default 64; do
  learn=("$POLDERIX_LEARN" --type Learned -r "$samples")
  [ "$jobs" = default ] || learn+=(-j "$jobs")
  "${learn[@]}" >"$work/learn.out" 2>"$work/learn.err" || fault_fail "polderix-learn without a limit failed"
  peak=$(peak_of "${learn[@]}")
  thread_limits "$learn_floor" "$peak"
  label="polderix-learn, $jobs threads"
  echo "polderix-learn, 200 samples, $jobs threads: limits from $learn_floor to ${limits[-1]} KiB, each $repeats times"
  for limit in "${limits[@]}"; do
    for ((r = 0; r < repeats; r++)); do
      (ulimit -v "$limit" && exec "${learn[@]}" >"$work/out" 2>"$work/err")
      status=$?
      runs=$((runs + 1))
      if [ "$status" -eq 0 ] && cmp -s "$work/out" "$work/learn.out" && cmp -s "$work/err" "$work/learn.err"; then
        outcome="as without a limit"
      elif [ "$status" -eq 2 ] && [ "$(tail -n 1 "$work/err")" = "polderix-learn: out of memory" ] &&
        cmp -s "$work/out" <(head -c "$(stat -c %s "$work/out")" "$work/learn.out"); then
        outcome="out of memory (exit 2)"
      else
        outcome="wrong"
        fault_fail "$label under $limit KiB: exit status $status, $(tail -c 200 "$work/err")"
      fi
      ended["$label: $outcome"]=$((${ended["$label: $outcome"]:-0} + 1))
    done
  done
done

# polderix-inspect --test on a folder of 300 definitions with samples of 100 of them, and
# polderix-import of a MIME-info file into a folder: the output of the run without a limit, or
# exit 2 and "out of memory", never a sample's.
proof=$work/proof
"$POLDERIX_GEN_DEFS" "$proof" 300 >/dev/null || exit 1
n=0
for def in "$proof"/*.vesk.xml; do
  n=$((n + 1))
  [ $((n % 3)) -eq 0 ] || continue
  name=$(basename "$def" .vesk.xml)
  mkdir -p "$proof/samples/$name"
  head -c $((n * 37 % 3000 + 16)) "$work/normal.vsk" >"$proof/samples/$name/a"
  head -c $((n * 53 % 3000 + 16)) "$work/sample.bin" >"$proof/samples/$name/b"
done
mkdir "$proof/unknown-samples"
for ((i = 0; i < 40; i++)); do printf 'nothing known %d\n' "$i" >"$proof/unknown-samples/u$i"; done
"$POLDERIX_INSPECT" --test "$proof" >"$work/proof.out"
want_status=$?  # samples fail: 1
sweep_reader "polderix-inspect --test" "$work/proof.out" "$POLDERIX_INSPECT" --test "$proof"
want_status=0
cat >"$work/mime.xml" <<'MIME'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-sweep-one"><comment>Sweep one</comment><glob pattern="*.sw1"/>
    <magic priority="60"><match type="string" value="SWEEP-ONE" offset="0"/></magic></mime-type>
  <mime-type type="application/x-sweep-two"><comment>Sweep two</comment>
    <magic priority="50"><match type="big32" value="0x53573032" offset="4:12"/>
      <match type="string" value="SW2" offset="0"><match type="byte" value="7" offset="3"/></match></magic></mime-type>
</mime-info>
MIME
"$POLDERIX_IMPORT" -f "$work/mime.xml" -o "$work/imported" >"$work/import.out" || fault_fail "polderix-import without a limit failed"
sweep_reader "polderix-import" "$work/import.out" "$POLDERIX_IMPORT" -f "$work/mime.xml" -o "$work/imported"

# --- 4. the listing running out while the workers read ahead ------------------------------
# The workers read the definitions already listed while the directory is still being read; a
# listing that runs out of memory lets go of its names while they may still be reading.
listing_repeats=${POLDERIX_MEMORY_LISTING_REPEATS:-3}
bigdefs=$work/bigdefs
"$POLDERIX_GEN_DEFS" "$bigdefs" 20000 >/dev/null || exit 1
expect_polderix "$bigdefs" big
echo "polderix on 20,000 definitions: limits from 18000 to 30000 and 85000 to 95000 KiB, each $listing_repeats times"
for limit in 18000 20000 22000 24000 26000 28000 30000 85000 90000 95000; do
  for ((r = 0; r < listing_repeats; r++)); do
    polderix_at "$limit" "$bigdefs" big "polderix, 20,000 definitions"
    if [ "$limit" -ge 85000 ] && ! cmp -s "$bigdefs/veskdefs.vsk" "$work/big.vsk"; then
      fault_fail "polderix on 20,000 definitions under $limit KiB: not the package of the run without a limit"
    fi
  done
done
rm -rf "$bigdefs"

echo "limits swept: $steps a program, from where each starts to where it does all its work; $runs runs"
for key in "${!ended[@]}"; do echo "  ${ended[$key]}: $key"; done | sort -t: -k2
fault_finish
