#!/usr/bin/env bash
# Every file call of a run failing in turn. A small folder (seven definitions, one of them
# unreadable for its markup, three large enough that the package is written in several pieces)
# is packed once with the calls counted by kind; then once more for
# each call of each kind, that call failing (EIO; ENOSPC as well for a write; EINTR for a read or
# a write), and each outcome is checked against what the failed call was about. All of it twice:
# with the new package written as an unnamed file (O_TMPFILE), and as a named temporary file,
# as where the file system has no unnamed files (every O_TMPFILE open failing):
#   - the listing (opendir, readdir): exit 1, the screen up to the listing and then
#     "* Error: Unable to read the directory", the earlier package untouched;
#   - a definition file (its open or read): packed as an unreadable one, byte for byte the run
#     in which that file cannot be opened;
#   - the new package (its temporary file, its writes, flushes, close, rename or link): exit 1,
#     the normal screen with "* Error: Unable to write veskdefs.vsk" for its last line, the
#     earlier package byte-identical, no temporary file; where the writer has a second way
#     (an unnamed file that cannot be made gives way to a named one, a link through /proc when
#     the direct one fails) the normal outcome instead, and the write-back hint
#     (sync_file_range) may fail unnoticed, as the final flush reports what matters;
#   - EINTR on a read or write, or anything else (the folder's flush, the close of a file
#     already read or flushed): exit 0, the normal screen and package.
# Never a crash, never a stray file, never anything on standard error. The lint and the
# identifier's walk of a folder are failed at their listing the same way, and the inspector's
# read of a package at each of its reads.
# Prints the injection points and how each ended; a failed check names the call (kind and
# number), the error, the file the call was about, and what was found.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
fault_need POLDERIX POLDERIX_INSPECT POLDERIX_FAULT_LIB
identify=${POLDERIX_IDENTIFY:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
defs=$work/defs
mkdir "$defs"
fault_write_def "$defs/alpha.vesk.xml" Alpha 414C50 0
fault_write_def "$defs/beta.vesk.xml" Beta 4245 4
printf '<Vesk><Info><FileType>Broken</FileType></Info></Vesk\r\n' >"$defs/broken.vesk.xml"
# One larger definition, so that its file is more than one page.
{
  printf '<Vesk><Info><FileType>Gamma</FileType><Ext>GAM</Ext><ExtraInfo><Rem>'
  head -c 20000 /dev/zero | tr '\0' g
  printf '</Rem></ExtraInfo></Info><GlobalStrings><String>GAMMA</String></GlobalStrings></Vesk>\r\n'
} >"$defs/gamma.vesk.xml"
# Three definitions of 1.2 MB of strings each, so that the package goes to its file in
# several writes and a write can fail part way.
for w in wide1 wide2 wide3; do
  {
    printf '<Vesk><Info><FileType>%s</FileType></Info><GlobalStrings>' "$w"
    for ((i = 0; i < 20; i++)); do
      printf '<String>%s%02d</String>' "$(head -c 59998 /dev/zero | tr '\0' "${w: -1}")" "$i"
    done
    printf '</GlobalStrings></Vesk>\r\n'
  } >"$defs/$w.vesk.xml"
done
names=(alpha.vesk.xml beta.vesk.xml broken.vesk.xml gamma.vesk.xml wide1.vesk.xml wide2.vesk.xml
       wide3.vesk.xml)

# The earlier package: the folder packed stripped, so that it differs from the new one.
(cd "$defs" && "$POLDERIX" -s >/dev/null) || {
  echo "the earlier package could not be made"
  exit 1
}
mv "$defs/veskdefs.vsk" "$work/earlier.vsk"

# Runs polderix in the folder with the earlier package in place, the fault given (or none);
# leaves $work/out, $work/err, $work/log and the status in run_status.
# With mode_fault set, that fault holds for the whole run besides (the named temporary file:
# no unnamed one can be made).
mode_fault=
run_polderix() {
  cp "$work/earlier.vsk" "$defs/veskdefs.vsk"
  rm -f "$work/log"
  local fault=$1
  [ -n "$mode_fault" ] && fault="$mode_fault${fault:+,$fault}"
  (cd "$defs" && fault_run "$fault" "$work/log" "$POLDERIX" </dev/null >"$work/out" 2>"$work/err")
  run_status=$?
}

# The normal run, counted, and the calls it made before it began its package's temporary file
# marked: those of the listing of the definitions.
POLDERIX_FAULT_MARK=tmpfile run_polderix ""
if [ "$run_status" -ne 0 ]; then
  echo "the normal run failed with status $run_status"
  cat "$work/out" "$work/err"
  exit 1
fi
cp "$work/out" "$work/normal.out"
cp "$defs/veskdefs.vsk" "$work/normal.vsk"
grep '^count ' "$work/log" >"$work/counts"
grep -q 'Warn: Unable to parse file broken.vesk.xml' "$work/normal.out" ||
  fault_fail "normal run: the unreadable definition was not reported"

# The listing's calls, as the normal run made them (however many times it read the folder):
# each read of the folder reads every entry (the definitions, the package, "." and "..") and
# then the end.
listing_opendirs=$(awk '$1 == "mark" && $2 == "opendir" { print $3 }' "$work/log")
listing_readdirs=$(awk '$1 == "mark" && $2 == "readdir" { print $3 }' "$work/log")
if [ -z "$listing_opendirs" ] || [ "$listing_opendirs" -lt 1 ] ||
  [ "$listing_readdirs" -ne $((listing_opendirs * ($(ls -a "$defs" | wc -l) + 1))) ]; then
  fault_fail "normal run: the listing made ${listing_opendirs:-no} opendir and ${listing_readdirs:-no} readdir calls before the package was begun, not whole reads of the folder"
fi

# The expected screens of the other outcomes.
sed 's/^File veskdefs\.vsk written\.\r$/* Error: Unable to write veskdefs.vsk\r/' \
  "$work/normal.out" >"$work/replace.out"
cmp -s "$work/replace.out" "$work/normal.out" && fault_fail "normal run: no \"written.\" line"
{
  head -n 2 "$work/normal.out"
  printf '\r\n* Error: Unable to read the directory\r\n'
} >"$work/count-pass.out"
{
  head -n 4 "$work/normal.out"
  printf '* Error: Unable to read the directory\r\n'
} >"$work/list-pass.out"
# Each definition unreadable: the run in which its file cannot be opened.
for name in "${names[@]}"; do
  run_polderix "open@$name:EIO"
  if [ "$run_status" -ne 0 ] || ! grep -q "^failed open" "$work/log"; then
    fault_fail "reference run with $name unreadable: status $run_status"
  fi
  grep -q "Warn: Unable to parse file $name" "$work/out" ||
    fault_fail "reference run with $name unreadable: not reported"
  cp "$work/out" "$work/unreadable-$name.out"
  cp "$defs/veskdefs.vsk" "$work/unreadable-$name.vsk"
done

# The outcome a failed call must have: listing, unreadable:NAME, replace or normal.
expected_outcome() {
  local kind=$1 error=$2 target=$3 n=$4
  local base=${target##*/}
  # The listing of the definitions comes first; after it the writer looks through the
  # folder for temporary files that killed runs left, which is no part of the run's result.
  case $kind in
    opendir) [ "$n" -le "$listing_opendirs" ] && echo listing || echo normal; return ;;
    readdir) [ "$n" -le "$listing_readdirs" ] && echo listing || echo normal; return ;;
  esac
  if [ "$error" = "$EINTR_NUMBER" ]; then
    echo normal
    return
  fi
  case $kind in
    # The hint to start write-back early: the final flush reports what matters.
    sync_file_range) echo normal; return ;;
    # A close comes after the flush or the read: nothing can be lost any more.
    close) echo normal; return ;;
    # Giving the unnamed file its name has a second way (through /proc) when the first fails.
    link) echo "replace|normal"; return ;;
  esac
  case $kind in
    # No unnamed file: the named temporary file serves instead.
    tmpfile) echo normal; return ;;
  esac
  case $base in
    *.vesk.xml | *.VESK.XML)
      case $kind in
        open | read) echo "unreadable:$base" ;;
        *) echo normal ;;
      esac
      return
      ;;
    veskdefs.vsk* | *"(deleted)")
      echo replace
      return
      ;;
  esac
  echo normal
}
EINTR_NUMBER=4

# Checks the trial's result against the outcome; prints what differs, nothing when it holds.
check_outcome() {
  local outcome=$1
  local problems=()
  [ -s "$work/err" ] && problems+=("standard error: $(head -c 200 "$work/err")")
  [ "$run_status" -gt 1 ] && problems+=("exit status $run_status (a crash or a hang)")
  local strays
  strays=$(fault_strays "$defs")
  [ -n "$strays" ] && problems+=("left in the folder: $(tr '\n' ' ' <<<"$strays")")
  case $outcome in
    normal)
      [ "$run_status" -eq 0 ] || problems+=("exit status $run_status, expected 0")
      cmp -s "$work/out" "$work/normal.out" || problems+=("the screen differs from the normal run's")
      cmp -s "$defs/veskdefs.vsk" "$work/normal.vsk" || problems+=("the package differs from the normal run's")
      ;;
    unreadable:*)
      local name=${outcome#unreadable:}
      [ "$run_status" -eq 0 ] || problems+=("exit status $run_status, expected 0")
      cmp -s "$work/out" "$work/unreadable-$name.out" ||
        problems+=("the screen differs from the run with $name unreadable")
      cmp -s "$defs/veskdefs.vsk" "$work/unreadable-$name.vsk" ||
        problems+=("the package differs from the run with $name unreadable")
      ;;
    listing)
      [ "$run_status" -eq 1 ] || problems+=("exit status $run_status, expected 1")
      cmp -s "$work/out" "$work/count-pass.out" || cmp -s "$work/out" "$work/list-pass.out" ||
        problems+=("the screen is not that of a failed listing")
      cmp -s "$defs/veskdefs.vsk" "$work/earlier.vsk" || problems+=("the earlier package was changed")
      ;;
    replace)
      [ "$run_status" -eq 1 ] || problems+=("exit status $run_status, expected 1")
      cmp -s "$work/out" "$work/replace.out" ||
        problems+=("the screen is not the normal one ending in the write error")
      cmp -s "$defs/veskdefs.vsk" "$work/earlier.vsk" || problems+=("the earlier package was changed")
      ;;
  esac
  grep -q 'written\.' "$work/out" && [ "$outcome" != normal ] && [ "${outcome%%:*}" != unreadable ] &&
    problems+=("\"written.\" printed")
  local p
  for p in "${problems[@]}"; do echo "$p"; done
}

declare -A ended
points=0
for mode in unnamed named; do
if [ "$mode" = named ]; then
  # The same trials where the file system has no unnamed files.
  mode_fault="tmpfile:*:EOPNOTSUPP"
  run_polderix ""
  grep '^count ' "$work/log" >"$work/counts"
  if [ "$run_status" -ne 0 ] || ! cmp -s "$work/out" "$work/normal.out" ||
    ! cmp -s "$defs/veskdefs.vsk" "$work/normal.vsk"; then
    fault_fail "the normal run with a named temporary file differs (status $run_status)"
  fi
fi
echo "calls of a normal run, $mode temporary file:"
sed 's/^count /  /' "$work/counts" | grep -v ' 0$' | tr '\n' ' '
echo
while read -r _ kind count; do
  [ "$mode" = named ] && [ "$kind" = tmpfile ] && continue
  errors=(EIO)
  case $kind in
    read) errors=(EIO EINTR) ;;
    write) errors=(EIO ENOSPC EINTR) ;;
  esac
  for ((n = 1; n <= count; n++)); do
    for error in "${errors[@]}"; do
      points=$((points + 1))
      run_polderix "$kind:$n:$error"
      failed=$(grep '^failed ' "$work/log" | head -n 1)
      if [ -z "$failed" ]; then
        # Not reached in this run (threads may share the calls out otherwise).
        outcome=normal
        target="(not reached)"
      else
        read -r _ _ _ number target <<<"$failed"
        outcome=$(expected_outcome "$kind" "$number" "$target" "$n")
      fi
      # The first outcome allowed that the run had; else what the first allowed differs in.
      report=
      had=
      IFS='|' read -r -a allowed <<<"$outcome"
      for one in "${allowed[@]}"; do
        found=$(check_outcome "$one")
        if [ -z "$found" ]; then
          had=$one
          report=
          break
        fi
        [ -n "$report" ] || report=$found
      done
      key="$mode $kind ${had:-$outcome}"
      key=${key%%:*}
      ended[$key]=$((${ended[$key]:-0} + 1))
      if [ -n "$report" ]; then
        while IFS= read -r line; do
          fault_fail "$mode temporary file: $kind call $n failing with $error (on $target), expected $outcome: $line"
        done <<<"$report"
      fi
    done
  done
done <"$work/counts"
done
mode_fault=

# Memory running out for a listing (ENOMEM from opendir or readdir, the system's own way of
# saying so) ends the run out of memory, at any of its listing calls: exit 1, the screen up to the
# listing and then "* Error: Out of memory", the earlier package untouched. polderix-inspect
# --test, which packs the folder the same way, says "out of memory", exit 2.
{
  head -n 2 "$work/normal.out"
  printf '* Error: Out of memory\r\n'
} >"$work/count-memory.out"
{
  head -n 4 "$work/normal.out"
  printf '* Error: Out of memory\r\n'
} >"$work/list-memory.out"
memory_points=0
for kind in opendir readdir; do
  last=$listing_opendirs
  [ "$kind" = readdir ] && last=$listing_readdirs
  for ((n = 1; n <= last; n++)); do
    memory_points=$((memory_points + 1))
    run_polderix "$kind:$n:ENOMEM"
    if [ "$run_status" -ne 1 ] || [ -s "$work/err" ] ||
      ! { cmp -s "$work/out" "$work/count-memory.out" || cmp -s "$work/out" "$work/list-memory.out"; } ||
      ! cmp -s "$defs/veskdefs.vsk" "$work/earlier.vsk" || [ -n "$(fault_strays "$defs")" ]; then
      fault_fail "$kind call $n failing with ENOMEM: status $run_status, screen $(tail -c 60 "$work/out" | tr '\r\n' '  ')"
    fi
  done
  (cd "$defs" && fault_run "$kind:1:ENOMEM" "$work/log" "$POLDERIX_INSPECT" --test . \
    >"$work/out" 2>"$work/err")
  status=$?
  if [ "$status" -ne 2 ] || [ -s "$work/out" ] ||
    [ "$(cat "$work/err")" != "polderix-inspect: .: out of memory" ]; then
    fault_fail "inspect --test with $kind call 1 failing with ENOMEM: status $status, $(head -c 100 "$work/err")"
  fi
done

# The lint and the identifier's walk of the folder: a listing that fails is reported, exit 2
# (the lint) or 1 (the identifier), never taken for the end of the folder.
rm -f "$defs/veskdefs.vsk"
lint_run() {
  (cd "$defs" && fault_run "$1" "$work/log" "$POLDERIX_INSPECT" --lint >"$work/out" 2>"$work/err")
}
identify_run() {
  (cd "$work" && fault_run "$1" "$work/log" "$identify" -p "$work/normal.vsk" -r defs \
    >"$work/out" 2>"$work/err")
}
listing_calls() {
  rm -f "$work/log"
  "$1" ""
  awk -v k="$2" '$1 == "count" && $2 == k { print $3 }' "$work/log"
}
walk_points=0
for kind in opendir readdir; do
  count=$(listing_calls lint_run "$kind")
  for ((n = 1; n <= count; n++)); do
    walk_points=$((walk_points + 1))
    lint_run "$kind:$n:EIO"
    status=$?
    if [ "$status" -ne 2 ] || [ -s "$work/out" ] || ! grep -q 'cannot be listed: ' "$work/err"; then
      fault_fail "lint with $kind call $n failing: status $status, stdout $(head -c 100 "$work/out"), stderr $(head -c 100 "$work/err")"
    fi
  done
  [ -n "$identify" ] || continue
  count=$(listing_calls identify_run "$kind")
  for ((n = 1; n <= count; n++)); do
    walk_points=$((walk_points + 1))
    identify_run "$kind:$n:EIO"
    status=$?
    if [ "$status" -ne 1 ] || ! grep -q 'cannot be listed' "$work/err"; then
      fault_fail "identify -r with $kind call $n failing: status $status, stderr $(head -c 100 "$work/err")"
    fi
  done
done

# polderix-inspect reading a package: a read that fails is "cannot be read: REASON", exit 2, never a
# shorter package taken for the whole; EINTR is retried.
"$POLDERIX_INSPECT" "$work/normal.vsk" >"$work/show.out" || fault_fail "the package cannot be shown"
inspect_points=0
rm -f "$work/log"
fault_run "" "$work/log" "$POLDERIX_INSPECT" "$work/normal.vsk" >/dev/null
count=$(awk '$1 == "count" && $2 == "read" { print $3 }' "$work/log")
for ((n = 1; n <= count; n++)); do
  for error in EIO EINTR; do
    inspect_points=$((inspect_points + 1))
    fault_run "read:$n:$error" "$work/log" "$POLDERIX_INSPECT" "$work/normal.vsk" >"$work/out" 2>"$work/err"
    status=$?
    if [ "$error" = EINTR ]; then
      [ "$status" -eq 0 ] && cmp -s "$work/out" "$work/show.out" && [ ! -s "$work/err" ] ||
        fault_fail "inspect with read call $n failing with EINTR: status $status, $(head -c 100 "$work/err")"
    elif [ "$status" -ne 2 ] || [ -s "$work/out" ] ||
      [ "$(cat "$work/err")" != "polderix-inspect: $work/normal.vsk: cannot be read: Input/output error" ]; then
      fault_fail "inspect with read call $n failing with EIO: status $status, $(head -c 100 "$work/err")"
    fi
  done
done

echo "injection points: $points in polderix, $memory_points of memory in its listings, $walk_points in the listings of the lint and the identifier, $inspect_points in the inspector's read of a package"
[ ${#ended[@]} -gt 0 ] && printf '%s\n' "${!ended[@]}" | sort | while read -r mode kind outcome; do
  echo "  $mode temporary file, $kind: ${ended[$mode $kind $outcome]} ended $outcome"
done
fault_finish
