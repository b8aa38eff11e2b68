# The one runner of the end-to-end cases of every program, sourced by each program's script.
#
# A case is a folder holding:
#   cmd              bash snippet, run in a fresh empty temporary directory with standard
#                    input from /dev/null, after what case_prelude prints (the programs and
#                    helpers the snippet uses); CASE_DIR names the case's folder.
#   stdout.expected  the exact bytes written to standard output.
#   stderr.expected  the exact bytes written to standard error; without it standard error must
#                    stay empty.
#   exit.expected    the exit status.
#   after            optional bash snippet, run afterwards in the same directory under set -e
#                    (after the prelude too); a failing command fails the case.
#   posix-only       present when the case needs what only POSIX systems have; it is not run
#                    against Windows executables.
#   limits           present when the case limits address space or open files, which a build
#                    with sanitizers cannot run under: not run when POLDERIX_SANITIZED is set
#                    (the other builds run it).
# POLDERIX_BLESS=1 writes what the program did as the expected files (to be read before
# committing).
#
# The sourcing script defines, before calling run_cases CASES_DIR LABEL:
#   case_prelude     a function printing the bash each snippet starts with.
#   windows_tool     1 when the programs are Windows executables.
#   case_check       optionally, a function called as case_check WORK STATUS after each case:
#                    it prints why and returns 1 when the case fails.
# LABEL names the temporary files. Standard output goes through a pipe, so a file-size limit
# set in a case never limits its capture. Prints one line per case and ends with "N passed,
# N failed" (and skipped ones); returns 1 on any failure.

run_cases() {
  local cases_dir label
  cases_dir="$(cd "$1" && pwd)" || return 2
  label=$2
  local passed=0 failed=0 skipped=0
  local case_dir name work out err script status expected_status after_log check_log
  local reasons
  for case_dir in "$cases_dir"/*/; do
    case_dir=${case_dir%/}
    name=${case_dir##*/}
    [ -f "$case_dir/cmd" ] || continue
    if [ "${windows_tool:-0}" -eq 1 ] && [ -f "$case_dir/posix-only" ]; then
      skipped=$((skipped + 1))
      echo "SKIP $name (POSIX only)"
      continue
    fi
    if [ -n "${POLDERIX_SANITIZED:-}" ] && [ -f "$case_dir/limits" ]; then
      skipped=$((skipped + 1))
      echo "SKIP $name (limits, not under sanitizers)"
      continue
    fi
    work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-$label.XXXXXX")
    out=$(mktemp "${TMPDIR:-/tmp}/polderix-$label-out.XXXXXX")
    err=$(mktemp "${TMPDIR:-/tmp}/polderix-$label-err.XXXXXX")
    script=$(mktemp "${TMPDIR:-/tmp}/polderix-$label-script.XXXXXX")
    {
      echo "CASE_DIR=$(printf '%q' "$case_dir")"
      case_prelude
      cat "$case_dir/cmd"
    } >"$script"
    (
      cd "$work" || exit 99
      timeout 120 bash "$script" </dev/null 2>"$err" | cat >"$out"
      exit "${PIPESTATUS[0]}"
    )
    status=$?
    if [ -n "${POLDERIX_BLESS:-}" ]; then
      cp "$out" "$case_dir/stdout.expected"
      echo "$status" >"$case_dir/exit.expected"
      if [ -s "$err" ]; then cp "$err" "$case_dir/stderr.expected"; else rm -f "$case_dir/stderr.expected"; fi
    fi
    reasons=()
    expected_status=$(tr -d ' \r\n' <"$case_dir/exit.expected")
    [ "$status" = "$expected_status" ] || reasons+=("exit status $status, expected $expected_status")
    cmp -s "$out" "$case_dir/stdout.expected" || reasons+=("stdout differs")
    if [ -f "$case_dir/stderr.expected" ]; then
      cmp -s "$err" "$case_dir/stderr.expected" || reasons+=("stderr differs")
    elif [ -s "$err" ]; then
      reasons+=("stderr not empty")
    fi
    after_log=""
    if [ -f "$case_dir/after" ]; then
      {
        echo "set -e"
        echo "CASE_DIR=$(printf '%q' "$case_dir")"
        case_prelude
        cat "$case_dir/after"
      } >"$script"
      after_log=$( (cd "$work" && timeout 120 bash "$script" </dev/null 2>&1))
      local after_status=$?
      [ "$after_status" -eq 0 ] || reasons+=("after failed with status $after_status")
    fi
    check_log=""
    if declare -F case_check >/dev/null; then
      check_log=$(case_check "$work" "$status") || reasons+=("$check_log")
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
          sed 's/^/    stdout: /'
      fi
      if [ -f "$case_dir/stderr.expected" ]; then
        cmp -s "$err" "$case_dir/stderr.expected" ||
          diff "$case_dir/stderr.expected" "$err" | head -n 20 | sed 's/^/    stderr: /'
      else
        sed 's/^/    stderr: /' "$err" | head -n 10
      fi
      [ -n "$after_log" ] && printf '%s\n' "$after_log" | head -n 20 | cut -c 1-300 |
        sed 's/^/    after: /'
    fi
    rm -rf "$work" "$out" "$err" "$script"
  done

  if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
  else
    echo "$passed passed, $failed failed"
  fi
  [ "$failed" -eq 0 ]
}
