#!/usr/bin/env bash
# Runs every case of CASES_DIR against polderix-import and compares its standard output,
# standard error and exit status byte for byte.
#
#   run-import-tests.sh CASES_DIR BIN_DIR
#
# The cases are run by tests/cases.sh: "import", "pack", "lint" and "identify" run
# polderix-import, polderix (in the folder given first), polderix-inspect --lint and
# polderix-identify of BIN_DIR.
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 CASES_DIR BIN_DIR" >&2
  exit 2
fi
cases_dir="$(cd "$1" && pwd)" || exit 2
bin="$(cd "$2" && pwd)" || exit 2
import() { "$bin/polderix-import" "$@"; }
pack() { (cd "$1" && "$bin/polderix" </dev/null); }
lint() { "$bin/polderix-inspect" --lint "$@"; }
identify() { "$bin/polderix-identify" "$@"; }

windows_tool=0
case_prelude() {
  declare -p bin
  declare -f import pack lint identify
}
source "$(cd "$(dirname "$0")/.." && pwd)/cases.sh"
run_cases "$cases_dir" import-case
