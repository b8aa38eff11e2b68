#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-learn and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-learn-tests.sh CASES_DIR BIN_DIR [EMULATOR WORD...]
#
# BIN_DIR holds the built programs (polderix, polderix-inspect, polderix-identify,
# polderix-learn; with .exe under a Windows build);
# the cases are run by tests/cases.sh: "learn", "pack" (the packer run in a folder), "inspect"
# and "identify" run the programs, "family" writes samples (lib.sh).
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

windows_tool=0
[ -n "$exe" ] && windows_tool=1
case_prelude() {
  declare -p learn | sed 's/^declare -a learn=/declare -a LEARN=/'
  declare -p polderix | sed 's/^declare -a polderix=/declare -a POLDERIX=/'
  declare -p inspect | sed 's/^declare -a inspect=/declare -a INSPECT=/'
  declare -p identify | sed 's/^declare -a identify=/declare -a IDENTIFY=/'
  echo "source $(printf '%q' "$lib")"
}
source "$(cd "$(dirname "$0")/.." && pwd)/cases.sh"
run_cases "$cases_dir" learn-case
