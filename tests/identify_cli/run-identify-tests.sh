#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-identify and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-identify-tests.sh CASES_DIR IDENTIFY PACK_IN_ORDER [EMULATOR WORD...]
#
# A case is a folder holding:
#   cmd              bash snippet, run in a fresh empty temporary directory with standard
#                    input from /dev/null; "identify" runs the program, "pack" the packer of
#                    tests (definitions in the order given), "def" and "bytes" write files.
#   stdout.expected  the exact bytes written to standard output.
#   stderr.expected  the exact bytes written to standard error (none when the file is absent).
#   exit.expected    the exit status.
#   posix-only       present when the case needs what only POSIX systems have (named pipes).
#   limits           present when the case limits address space or open files, which a build
#                    with sanitizers cannot run under (POLDERIX_SANITIZED set): skipped there.
# Prints one line per case and ends with "N passed, N failed"; exit status 1 on any failure.
set -u
# The cases choose their package themselves.
unset POLDERIX_PACKAGE

if [ $# -lt 3 ]; then
  echo "usage: $0 CASES_DIR IDENTIFY PACK_IN_ORDER [EMULATOR WORD...]" >&2
  exit 2
fi
cases_dir="$(cd "$1" && pwd)" || exit 2
# The cases run in other directories: the programs' paths become absolute.
absolute() {
  echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}
emulator=("${@:4}")
identify=("${emulator[@]}" "$(absolute "$2")")
pack=("${emulator[@]}" "$(absolute "$3")")
windows_tool=0
[[ "${2,,}" == *.exe ]] && windows_tool=1
lib="$(cd "$(dirname "$0")" && pwd)/lib.sh"

passed=0
failed=0
skipped=0
for case_dir in "$cases_dir"/*/; do
  case_dir=${case_dir%/}
  name=${case_dir##*/}
  [ -f "$case_dir/cmd" ] || continue
  if [ "$windows_tool" -eq 1 ] && [ -f "$case_dir/posix-only" ]; then
    skipped=$((skipped + 1))
    echo "SKIP $name (POSIX only)"
    continue
  fi
  if [ -n "${POLDERIX_SANITIZED:-}" ] && [ -f "$case_dir/limits" ]; then
    skipped=$((skipped + 1))
    echo "SKIP $name (limits, not under sanitizers)"
    continue
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-identify.XXXXXX")
  out=$(mktemp "${TMPDIR:-/tmp}/polderix-identify-out.XXXXXX")
  err=$(mktemp "${TMPDIR:-/tmp}/polderix-identify-err.XXXXXX")
  script=$(mktemp "${TMPDIR:-/tmp}/polderix-identify-script.XXXXXX")
  {
    declare -p identify | sed 's/^declare -a identify=/declare -a IDENTIFY=/'
    declare -p pack | sed 's/^declare -a pack=/declare -a PACK=/'
    echo "CASE_DIR=$(printf '%q' "$case_dir")"
    echo "source $(printf '%q' "$lib")"
    cat "$case_dir/cmd"
  } >"$script"
  (
    cd "$work" || exit 99
    timeout 120 bash "$script" </dev/null 2>"$err" | cat >"$out"
    exit "${PIPESTATUS[0]}"
  )
  status=$?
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
    (
      IFS=';'
      echo "FAIL $name: ${reasons[*]}"
    )
    cmp -s "$out" "$case_dir/stdout.expected" ||
      diff "$case_dir/stdout.expected" "$out" | head -n 20 | sed 's/^/    stdout: /'
    if [ -f "$case_dir/stderr.expected" ]; then
      cmp -s "$err" "$case_dir/stderr.expected" ||
        diff "$case_dir/stderr.expected" "$err" | head -n 20 | sed 's/^/    stderr: /'
    else
      sed 's/^/    stderr: /' "$err" | head -n 10
    fi
  fi
  rm -rf "$work" "$out" "$err" "$script"
done

if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
