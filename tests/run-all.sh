#!/usr/bin/env bash
# Builds and runs every test: the release build with its unit and command-line tests, the
# sanitizer builds (AddressSanitizer with UBSan, ThreadSanitizer) with the same tests plus a
# bounded fuzzing run, and the Windows build under wine. Under CI every stage is required;
# elsewhere a stage whose tools are missing is reported as not run.
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0
notrun=0
stage() {
  local name=$1
  shift
  echo
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed"
  else
    failed=$((failed + 1))
    echo "=== $name: FAILED"
  fi
}
optional() {
  local name=$1 tool=$2
  shift 2
  if command -v "$tool" >/dev/null 2>&1 || [ "${CI:-}" = "true" ]; then
    stage "$name" "$@"
  else
    notrun=$((notrun + 1))
    echo "=== $name: not run here ($tool is not installed)"
  fi
}

stage "release build and tests" cmake --workflow --preset default
[ -f tests/run-hardening.sh ] && optional "sanitizers and fuzzing" clang++ bash tests/run-hardening.sh
[ -f tests/run-windows.sh ] && optional "windows build under wine" x86_64-w64-mingw32-g++ bash tests/run-windows.sh

echo
[ "$notrun" -gt 0 ] && echo "stages not run here: $notrun"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
