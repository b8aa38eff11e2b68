#!/usr/bin/env bash
# The hardening stage: the whole test suite built with AddressSanitizer and UBSan (the asan
# workflow preset), the whole test suite again built with ThreadSanitizer (the tsan workflow
# preset; its test preset sets TSAN_OPTIONS so that the first report ends the program with a
# failing status and fails its test), then every fuzz target for a bounded time
# (fuzz/run-fuzz.sh; about a minute each, POLDERIX_FUZZ_SECONDS to change it). Fails when any
# of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."

status=0
start=$SECONDS
echo "--- sanitizer build and tests"
cmake --workflow --preset asan || status=1
echo "--- sanitizer build and tests: $((SECONDS - start)) s"

start=$SECONDS
echo "--- thread sanitizer build and tests"
cmake --workflow --preset tsan || status=1
echo "--- thread sanitizer build and tests: $((SECONDS - start)) s"

start=$SECONDS
echo "--- fuzzing"
bash fuzz/run-fuzz.sh || status=1
echo "--- fuzzing: $((SECONDS - start)) s"
exit $status
