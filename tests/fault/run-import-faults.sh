#!/usr/bin/env bash
# polderix-import --force over an earlier import, with every call that changes the folder
# failing in turn (open, write, close, rename, unlink; EIO, and ENOSPC for a write): the run
# ends with its status and a message, never a signal; where it fails, the folder is the
# earlier import and the user's files, byte for byte, with nothing left over; where it does
# not, it is the new import and the user's files (and at most its stage folder, which the next
# run removes, or an earlier definition it could not open, which is not known for its own). The earlier import writes types a/t10 to
# a/t29, the new one a/n0 to a/n4 (names that are new) and a/t20 to a/t39, so that a rename
# can fail after others have put new files in place and replaced earlier ones. Then two runs at
# once into one folder: the folder ends as one of them wrote it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
fault_need POLDERIX_IMPORT POLDERIX_FAULT_LIB

work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-import-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
mime() {  # mime FILE PREFIX FROM TO [PREFIX FROM TO]...: types PREFIX+number, one string each
  local file=$1 ns=http://www.freedesktop.org/standards/shared-mime-info
  shift
  {
    echo "<?xml version=\"1.0\"?><mime-info xmlns=\"$ns\">"
    while [ $# -gt 0 ]; do
      for i in $(seq "$2" "$3"); do
        echo "<mime-type type=\"a/$1$i\"><comment>$1 $i</comment><magic><match type=\"string\" value=\"M$1$i\" offset=\"0\"/></magic></mime-type>"
      done
      shift 3
    done
    echo "</mime-info>"
  } >"$file"
}
mime "$work/old.xml" t 10 29
mime "$work/new.xml" n 0 4 t 20 39
user() {  # the user's files beside the import
  mkdir -p "$1/sub"
  echo mine >"$1/user.txt"
  echo notes >"$1/sub/notes.txt"
  printf '<Vesk><Info><FileType>Mine</FileType></Info></Vesk>\r\n' >"$1/mine.vesk.xml"
  ln -s user.txt "$1/link.vesk.xml"
}
for side in old new; do
  mkdir "$work/$side"
  user "$work/$side"
  "$POLDERIX_IMPORT" -f "$work/$side.xml" -o "$work/$side" >/dev/null || fault_fail "import of $side.xml"
done
mkdir "$work/count"
user "$work/count"
"$POLDERIX_IMPORT" -f "$work/old.xml" -o "$work/count" >/dev/null
fault_run "" "$work/count.log" "$POLDERIX_IMPORT" -f "$work/new.xml" -o "$work/count" >/dev/null ||
  fault_fail "the counted run"
diff -r --no-dereference "$work/new" "$work/count" >/dev/null || fault_fail "the counted run wrote otherwise"

runs=0
for kind in open write close rename unlink; do
  n=$(awk -v k="$kind" '$1 == "count" && $2 == k {print $3}' "$work/count.log")
  errors=EIO
  [ "$kind" = write ] && errors="EIO ENOSPC"
  for error in $errors; do
    for i in $(seq 1 "${n:-0}"); do
      d=$work/d
      rm -rf "$d" "$work/log"
      cp -a "$work/old" "$d"
      fault_run "$kind:$i:$error" "$work/log" "$POLDERIX_IMPORT" -f "$work/new.xml" -o "$d" \
        >"$work/out" 2>"$work/err"
      status=$?
      runs=$((runs + 1))
      what="$kind $i $error ($(awk '$1 == "failed" {print $5}' "$work/log"))"
      if [ $status -gt 2 ]; then
        fault_fail "$what: exit status $status"
      elif [ $status -ne 0 ]; then
        [ -s "$work/err" ] || fault_fail "$what: exit $status without a message"
        diff -r --no-dereference "$work/old" "$d" >"$work/diff" ||
          fault_fail "$what: exit $status, the folder is not the earlier import: $(head -c 300 "$work/diff")"
      elif ! diff -r --no-dereference "$work/new" "$d" >"$work/diff"; then
        # A call whose failure the run may pass over (the removal of what it no longer needs)
        # leaves at most its stage folder, which the next run removes; an earlier definition
        # that cannot be opened is not known for the import's and stays.
        target=$(awk '$1 == "failed" {print $5}' "$work/log")
        if grep -v -e '^Only in .*/d: \.polderix-import\.[A-Za-z0-9]*$' \
          -e "^Only in $d: ${target##*/}\$" "$work/diff" | grep -q .; then
          fault_fail "$what: exit 0, the folder is not the new import: $(head -c 300 "$work/diff")"
        fi
        [ "$kind" = open ] && rm -f "$target"
        "$POLDERIX_IMPORT" -f "$work/new.xml" -o "$d" >/dev/null
        diff -r --no-dereference "$work/new" "$d" >/dev/null ||
          fault_fail "$what: the next run did not leave the new import alone"
      fi
    done
  done
done
echo "$runs runs"

# Two runs at once into one folder, each of 3,000 types: the second waits for the first, and
# the folder is the import of one of them whole, beside the user's files.
mime "$work/a.xml" t 0 2999
mime "$work/b.xml" t 1000 3999
for side in a b; do
  mkdir "$work/$side"
  user "$work/$side"
  "$POLDERIX_IMPORT" -f "$work/$side.xml" -o "$work/$side" >/dev/null
done
for trial in 1 2 3 4; do
  d=$work/d
  rm -rf "$d"
  cp -a "$work/a" "$d"
  "$POLDERIX_IMPORT" -f "$work/b.xml" -o "$d" >/dev/null 2>"$work/err1" &
  first=$!
  "$POLDERIX_IMPORT" -f "$work/a.xml" -o "$d" >/dev/null 2>"$work/err2"
  second=$?
  wait $first
  [ $? -eq 0 ] && [ $second -eq 0 ] || fault_fail "runs at once, trial $trial: $(cat "$work/err1" "$work/err2")"
  diff -r --no-dereference "$work/a" "$d" >/dev/null || diff -r --no-dereference "$work/b" "$d" >/dev/null ||
    fault_fail "runs at once, trial $trial: the folder is neither import whole"
done
fault_finish
