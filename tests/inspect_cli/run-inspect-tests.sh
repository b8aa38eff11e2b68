#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-inspect and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-inspect-tests.sh CASES_DIR INSPECT [EMULATOR WORD...]
#
# A case is a folder holding:
#   cmd              bash snippet, run in a fresh empty temporary directory with standard
#                    input from /dev/null; "inspect" runs the program, "def" and "bytes" write
#                    files (tests/identify_cli/lib.sh).
#   stdout.expected  the exact bytes written to standard output.
#   stderr.expected  the exact bytes written to standard error (none when the file is absent).
#   exit.expected    the exit status.
#   posix-only       present when the case needs what only POSIX systems have (named pipes,
#                    names that Windows refuses).
# Prints one line per case and ends with "N passed, N failed"; exit status 1 on any failure.
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 CASES_DIR INSPECT [EMULATOR WORD...]" >&2
  exit 2
fi
cases_dir="$(cd "$1" && pwd)" || exit 2
inspect=("${@:3}" "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")")
windows_tool=0
[[ "${2,,}" == *.exe ]] && windows_tool=1
lib="$(cd "$(dirname "$0")/../identify_cli" && pwd)/lib.sh"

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
  work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-inspect.XXXXXX")
  out=$(mktemp "${TMPDIR:-/tmp}/polderix-inspect-out.XXXXXX")
  err=$(mktemp "${TMPDIR:-/tmp}/polderix-inspect-err.XXXXXX")
  script=$(mktemp "${TMPDIR:-/tmp}/polderix-inspect-script.XXXXXX")
  {
    declare -p inspect | sed 's/^declare -a inspect=/declare -a INSPECT=/'
    echo "CASE_DIR=$(printf '%q' "$case_dir")"
    echo "source $(printf '%q' "$lib")"
    echo 'inspect() { "${INSPECT[@]}" "$@"; }'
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
