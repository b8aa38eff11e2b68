# Helpers for the Windows cases, sourced by their snippets after the runner's lib.sh.

# Runs a Windows program the way the tool is run: with the words of POLDERIX that stand before
# the tool's own path (the wine command), or directly when there are none.
windows_program() {
  "${POLDERIX[@]:0:${#POLDERIX[@]}-1}" "$@"
}

# mark FLAG... NAME: sets the marks (+h hidden, +s system, +r read-only) with the system's
# attrib command and fails, on standard error, unless they hold afterwards.
mark() {
  local name=${!#} shown flag letter
  for flag in "${@:1:$#-1}"; do  # one mark per call: wine's attrib takes only one
    windows_program cmd /c attrib "$flag" "$name" >/dev/null 2>&1
  done
  shown=$(windows_program cmd /c attrib "$name" 2>/dev/null | tr -d '\r')
  shown=${shown%%[A-Za-z]:*}  # the marks stand before the full path
  for flag in "${@:1:$#-1}"; do
    letter=${flag#+}
    case "$shown" in
      *"${letter^^}"*) ;;
      *)
        echo "the mark $flag did not hold on $name (attrib shows '$shown')" >&2
        return 1
        ;;
    esac
  done
}
