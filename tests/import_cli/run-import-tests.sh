#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-import and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-import-tests.sh CASES_DIR BIN_DIR
#
# A case is a folder holding:
#   cmd              bash snippet, run in a fresh empty temporary directory with standard
#                    input from /dev/null; "import", "pack", "lint" and "identify" run
#                    polderix-import, polderix (in the folder given first), polderix-inspect
#                    --lint and polderix-identify of BIN_DIR; CASE_DIR names the case's folder.
#   stdout.expected  the exact bytes written to standard output.
#   stderr.expected  the exact bytes written to standard error (none when the file is absent).
#   exit.expected    the exit status.
# POLDERIX_BLESS=1 writes what the program did as the expected files (to be read before
# committing). Prints one line per case and ends with "N passed, N failed"; exit status 1 on any failure.
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 CASES_DIR BIN_DIR" >&2
  exit 2
fi
cases_dir="$(cd "$1" && pwd)" || exit 2
bin="$(cd "$2" && pwd)" || exit 2
passed=0
failed=0
for case_dir in "$cases_dir"/*/; do
  case_dir=${case_dir%/}
  name=${case_dir##*/}
  [ -f "$case_dir/cmd" ] || continue
  work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-import.XXXXXX")
  out=$work.out
  err=$work.err
  (
    cd "$work" || exit 99
    import() { "$bin/polderix-import" "$@"; }
    pack() { (cd "$1" && "$bin/polderix" </dev/null); }
    lint() { "$bin/polderix-inspect" --lint "$@"; }
    identify() { "$bin/polderix-identify" "$@"; }
    CASE_DIR=$case_dir
    # shellcheck disable=SC1091
    source "$case_dir/cmd"
  ) </dev/null >"$out" 2>"$err"
  status=$?
  if [ -n "${POLDERIX_BLESS:-}" ]; then
    cp "$out" "$case_dir/stdout.expected"
    echo "$status" >"$case_dir/exit.expected"
    if [ -s "$err" ]; then cp "$err" "$case_dir/stderr.expected"; else rm -f "$case_dir/stderr.expected"; fi
  fi
  reasons=()
  expected_status=$(tr -d ' \r\n' <"$case_dir/exit.expected")
  [ "$status" = "$expected_status" ] || reasons+=("exit status $status, expected $expected_status")
  cmp -s "$out" "$case_dir/stdout.expected" || reasons+=("stdout differs")
  if [ -f "$case_dir/stderr.expected" ]; then
    cmp -s "$err" "$case_dir/stderr.expected" || reasons+=("stderr differs")
  elif [ -s "$err" ]; then
    reasons+=("stderr not empty")
  fi
  if [ ${#reasons[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    (IFS=';'; echo "FAIL $name: ${reasons[*]}")
    diff "$case_dir/stdout.expected" "$out" | head -n 30 | sed 's/^/    stdout: /'
    if [ -f "$case_dir/stderr.expected" ]; then
      diff "$case_dir/stderr.expected" "$err" | head -n 20 | sed 's/^/    stderr: /'
    else
      sed 's/^/    stderr: /' "$err" | head -n 10
    fi
  fi
  rm -rf "$work" "$out" "$err"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
