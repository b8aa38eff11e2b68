#!/usr/bin/env bash
# Runs every case of CASES_DIR against the built programs and compares standard output,
# standard error and exit status byte for byte.
#
#   run-shell-tests.sh CASES_DIR BIN_DIR FIXTURE_XML
#
# The cases are run by tests/cases.sh: "learn", "inspect", "identify", "import" and "pack" run
# the programs, lib.sh the helpers.
set -u
unset POLDERIX_PACKAGE
if [ $# -lt 3 ]; then
  echo "usage: $0 CASES_DIR BIN_DIR FIXTURE_XML" >&2
  exit 2
fi
cases_dir="$(cd "$1" && pwd)" || exit 2
bin="$(cd "$2" && pwd)" || exit 2
fixture="$(cd "$(dirname "$3")" && pwd)/$(basename "$3")"
lib="$(cd "$(dirname "$0")" && pwd)/lib.sh"
windows_tool=0
case_prelude() {
  printf 'BIN=%q\nFIXTURE=%q\nsource %q\n' "$bin" "$fixture" "$lib"
}
source "$(cd "$(dirname "$0")/.." && pwd)/cases.sh"
run_cases "$cases_dir" shell-case
