#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-learn and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-learn-tests.sh CASES_DIR BIN_DIR [EMULATOR WORD...]
#
# BIN_DIR holds the built programs (polderix, polderix-inspect, polderix-identify,
# polderix-learn; with .exe under a Windows build). A case is a folder holding:
#   cmd              bash snippet, run in a fresh empty temporary directory with standard
#                    input from /dev/null; "learn", "pack" (the packer run in a folder),
#                    "inspect" and "identify" run the programs, "family" writes samples.
#   stdout.expected  the exact bytes written to standard output.
#   stderr.expected  the exact bytes written to standard error (none when the file is absent).
#   exit.expected    the exit status.
# Prints one line per case and ends with "N passed, N failed"; exit status 1 on any failure.
set -u
unset POLDERIX_PACKAGE

if [ $# -lt 2 ]; then
  echo "usage: $0 CASES_DIR BIN_DIR [EMULATOR WORD...]" >&2
  exit 2
fi
cases_dir="$(cd "$1" && pwd)" || exit 2
bin="$(cd "$2" && pwd)" || exit 2
emulator=("${@:3}")
exe=
[ -f "$bin/polderix-learn.exe" ] && exe=.exe
learn=("${emulator[@]}" "$bin/polderix-learn$exe")
polderix=("${emulator[@]}" "$bin/polderix$exe")
inspect=("${emulator[@]}" "$bin/polderix-inspect$exe")
identify=("${emulator[@]}" "$bin/polderix-identify$exe")
lib="$(cd "$(dirname "$0")" && pwd)/lib.sh"

passed=0
failed=0
skipped=0
for case_dir in "$cases_dir"/*/; do
  case_dir=${case_dir%/}
  name=${case_dir##*/}
  [ -f "$case_dir/cmd" ] || continue
  work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-learn-case.XXXXXX")
  out=$(mktemp "${TMPDIR:-/tmp}/polderix-learn-out.XXXXXX")
  err=$(mktemp "${TMPDIR:-/tmp}/polderix-learn-err.XXXXXX")
  script=$(mktemp "${TMPDIR:-/tmp}/polderix-learn-script.XXXXXX")
  {
    declare -p learn | sed 's/^declare -a learn=/declare -a LEARN=/'
    declare -p polderix | sed 's/^declare -a polderix=/declare -a POLDERIX=/'
    declare -p inspect | sed 's/^declare -a inspect=/declare -a INSPECT=/'
    declare -p identify | sed 's/^declare -a identify=/declare -a IDENTIFY=/'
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
