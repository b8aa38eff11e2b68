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
# The cases are run by tests/cases.sh: a snippet runs the tool as "${POLDERIX[@]}" (an array)
# and sees the helpers of lib.sh; the tool writes nothing to standard error.
# With POLDERIX_CHECK_PACKAGE naming the package checker, the veskdefs.vsk of every run that
# wrote one (exit status 0) must also be sound: walked by every length, loaded and encoded
# again to the same bytes.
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

case_prelude() {
  declare -p polderix | sed 's/^declare -a polderix=/declare -a POLDERIX=/'
  echo "source $(printf '%q' "$lib")"
}
case_check() {
  [ -n "${POLDERIX_CHECK_PACKAGE:-}" ] && [ "$2" = 0 ] && [ -f "$1/veskdefs.vsk" ] || return 0
  local log
  log=$("$POLDERIX_CHECK_PACKAGE" "$1/veskdefs.vsk" 2>&1) && return 0
  echo "the package left behind is not sound: $log"
  return 1
}
source "$(cd "$(dirname "$0")/.." && pwd)/cases.sh"
run_cases "$cases_dir" cli
