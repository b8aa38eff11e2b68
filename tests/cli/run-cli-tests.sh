#!/usr/bin/env bash
# Runs every command-line case of CASES_DIR against the tool and compares its screen and exit
# status byte for byte.
#
#   run-cli-tests.sh POLDERIX_CMD CASES_DIR
#   run-cli-tests.sh WORD... CASES_DIR        (the command as separate words)
#
# POLDERIX_CMD is the command that runs the tool. Given as one argument that is not itself an
# executable file, it is split at blanks, so "wine /path/polderix.exe" works; given as several
# arguments before CASES_DIR, the words are taken as they are (paths with blanks stay whole).
#
# A case is a folder holding:
#   cmd              bash snippet, run in a fresh empty temporary directory with standard
#                    input from /dev/null; it runs the tool as "${POLDERIX[@]}" (an array).
#   stdout.expected  the exact bytes the snippet writes to standard output.
#   exit.expected    its exit status.
#   after            optional bash snippet, run afterwards in the same directory under set -e;
#                    a failing command fails the case (it checks the files the run left).
# Anything written to standard error by cmd fails the case as well.
# A case folder that also holds a file "posix-only" checks what only POSIX systems do (a
# file-size limit, replacing a read-only file); it is not run against a Windows executable.
# Both snippets see CASE_DIR (the case's folder) and the helpers of lib.sh.
# With POLDERIX_CHECK_PACKAGE naming the package checker, the veskdefs.vsk of every run that
# wrote one (exit status 0) must also be sound: walked by every length, loaded and encoded
# again to the same bytes.
# Prints one line per case and ends with "N passed, N failed"; exit status 1 on any failure.
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 POLDERIX_CMD CASES_DIR" >&2
  exit 2
fi
cases_dir=${!#}
if [ $# -eq 2 ]; then
  if [ -f "$1" ] && [ -x "$1" ]; then
    polderix=("$1")
  else
    read -r -a polderix <<<"$1"
  fi
else
  polderix=("${@:1:$#-1}")
fi
# The cases run in other directories: a relative path to an existing file becomes absolute.
for i in "${!polderix[@]}"; do
  word=${polderix[$i]}
  if [[ $word == */* && $word != /* && -e $word ]]; then
    polderix[i]="$(cd "$(dirname "$word")" && pwd)/$(basename "$word")"
  fi
done
lib="$(cd "$(dirname "$0")" && pwd)/lib.sh"
cases_dir="$(cd "$cases_dir" && pwd)" || exit 2

windows_tool=0
[[ "${polderix[-1],,}" == *.exe ]] && windows_tool=1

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
  work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-cli.XXXXXX")
  out=$(mktemp "${TMPDIR:-/tmp}/polderix-cli-out.XXXXXX")
  err=$(mktemp "${TMPDIR:-/tmp}/polderix-cli-err.XXXXXX")
  script=$(mktemp "${TMPDIR:-/tmp}/polderix-cli-script.XXXXXX")
  {
    declare -p polderix | sed 's/^declare -a polderix=/declare -a POLDERIX=/'
    echo "CASE_DIR=$(printf '%q' "$case_dir")"
    echo "source $(printf '%q' "$lib")"
    cat "$case_dir/cmd"
  } >"$script"
  # Standard output goes through a pipe, so a file-size limit set in a case never limits the
  # capture of the screen.
  (
    cd "$work" || exit 99
    timeout 120 bash "$script" </dev/null 2>"$err" | cat >"$out"
    exit "${PIPESTATUS[0]}"
  )
  status=$?
  reasons=()
  expected_status=$(tr -d ' \r\n' <"$case_dir/exit.expected")
  if [ "$status" != "$expected_status" ]; then
    reasons+=("exit status $status, expected $expected_status")
  fi
  if ! cmp -s "$out" "$case_dir/stdout.expected"; then
    reasons+=("stdout differs")
  fi
  # The tool writes nothing to standard error, and the snippets are quiet.
  [ -s "$err" ] && reasons+=("stderr not empty")
  after_log=""
  if [ -f "$case_dir/after" ]; then
    {
      echo "set -e"
      echo "CASE_DIR=$(printf '%q' "$case_dir")"
      echo "source $(printf '%q' "$lib")"
      cat "$case_dir/after"
    } >"$script"
    after_log=$( (cd "$work" && timeout 120 bash "$script" </dev/null 2>&1))
    after_status=$?
    [ "$after_status" -eq 0 ] || reasons+=("after failed with status $after_status")
  fi
  check_log=""
  if [ -n "${POLDERIX_CHECK_PACKAGE:-}" ] && [ "$status" = 0 ] && [ -f "$work/veskdefs.vsk" ]; then
    check_log=$("$POLDERIX_CHECK_PACKAGE" "$work/veskdefs.vsk" 2>&1) ||
      reasons+=("the package left behind is not sound")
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
    if ! cmp -s "$out" "$case_dir/stdout.expected"; then
      diff <(od -An -c -v "$case_dir/stdout.expected") <(od -An -c -v "$out") | head -n 20 |
        sed 's/^/    /'
    fi
    [ -s "$err" ] && sed 's/^/    stderr: /' "$err" | head -n 10
    [ -n "$check_log" ] && [ "$check_log" != ok ] && printf '    check: %s\n' "$check_log"
    [ -n "$after_log" ] && printf '%s\n' "$after_log" | head -n 20 | cut -c 1-300 | sed 's/^/    after: /'
  fi
  rm -rf "$work" "$out" "$err" "$script"
done

if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ]
