#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-inspect and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-inspect-tests.sh CASES_DIR INSPECT [EMULATOR WORD...]
#
# The cases are run by tests/cases.sh: "inspect" runs the program, "def" and "bytes" write
# files (tests/identify_cli/lib.sh).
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

case_prelude() {
  declare -p inspect | sed 's/^declare -a inspect=/declare -a INSPECT=/'
  echo "source $(printf '%q' "$lib")"
  echo 'inspect() { "${INSPECT[@]}" "$@"; }'
}
source "$(cd "$(dirname "$0")/.." && pwd)/cases.sh"
run_cases "$cases_dir" inspect
