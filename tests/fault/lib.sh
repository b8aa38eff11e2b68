# Shared by the fault scripts (sourced). The programs come from the environment, as the test
# registration sets it: POLDERIX, POLDERIX_INSPECT, POLDERIX_IDENTIFY, POLDERIX_FAULT_LIB,
# POLDERIX_GEN_DEFS.

fault_need() {
  local v
  for v in "$@"; do
    if [ -z "${!v:-}" ] || [ ! -e "${!v}" ]; then
      echo "$0: $v must name the built program (it is set by the test registration)" >&2
      exit 2
    fi
    # The scripts run the programs in other folders.
    [[ ${!v} == /* ]] || printf -v "$v" '%s' "$(cd "$(dirname "${!v}")" && pwd)/$(basename "${!v}")"
  done
}

# fault_run FAULT LOG PROGRAM ARG...: runs the program (at most a minute) with the injector
# preloaded into it alone, FAULT failing (empty: none) and the calls counted into LOG.
fault_run() {
  local fault=$1 log=$2
  shift 2
  timeout 60 env POLDERIX_FAULT="$fault" POLDERIX_FAULT_LOG="$log" LD_PRELOAD="$POLDERIX_FAULT_LIB" "$@"
}

# Failed checks are collected here; fault_finish prints them and sets the exit status.
fault_failures=()
fault_fail() {
  fault_failures+=("$*")
  echo "FAIL $*"
}
fault_finish() {
  if [ ${#fault_failures[@]} -gt 0 ]; then
    echo "${#fault_failures[@]} checks failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

# Writes a small definition: name, file type, and one pattern.
fault_write_def() {
  local file=$1 type=$2 bytes=$3 pos=$4
  printf '<Vesk><Info><FileType>%s</FileType><Ext>%s</Ext></Info><FrontBlock><Pattern><Bytes>%s</Bytes><Pos>%s</Pos></Pattern></FrontBlock><GlobalStrings><String>%s</String></GlobalStrings></Vesk>\r\n' \
    "$type" "${type:0:3}" "$bytes" "$pos" "$type" >"$file"
}

# The entries of a folder that are neither definitions nor the package (temporary files, or
# anything else a run left behind), one a line.
fault_strays() {
  (cd "$1" && ls -A | grep -v -i '\.vesk\.xml$' | grep -v '^veskdefs\.vsk$')
}
