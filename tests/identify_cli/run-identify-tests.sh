#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-identify and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-identify-tests.sh CASES_DIR IDENTIFY PACK_IN_ORDER [EMULATOR WORD...]
#
# The cases are run by tests/cases.sh: "identify" runs the program, "pack" the packer of tests
# (definitions in the order given), "def" and "bytes" write files (lib.sh).
set -u
# The cases choose their package themselves: no user's package but the one a case makes.
unset POLDERIX_PACKAGE
# A folder that does not exist, inside one of the run's own: wine makes its XDG folders there.
xdg_room=$(mktemp -d "${TMPDIR:-/tmp}/polderix-identify-xdg.XXXXXX") || exit 2
trap 'rm -rf "$xdg_room"' EXIT
export XDG_DATA_HOME=$xdg_room/none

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

case_prelude() {
  declare -p identify | sed 's/^declare -a identify=/declare -a IDENTIFY=/'
  declare -p pack | sed 's/^declare -a pack=/declare -a PACK=/'
  echo "source $(printf '%q' "$lib")"
}
source "$(cd "$(dirname "$0")/.." && pwd)/cases.sh"
run_cases "$cases_dir" identify
