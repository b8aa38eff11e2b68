# Helpers for the cmd and after snippets of the command-line cases (sourced by the runner).

# The bytes of a file as lower-case hex digits, nothing else.
hex_of_file() {
  od -An -tx1 -v "$1" | tr -d ' \n'
}

# The hex digits written in the given files, in order: "#" starts a comment that runs to the
# end of its line; blanks and line ends are ignored.
hex_text() {
  sed 's/#.*//' "$@" | tr -d ' \t\r\n' | tr 'A-F' 'a-f'
}

# Fails, showing both, unless file holds exactly the bytes written in the hex files.
expect_file_hex() {
  local file=$1
  shift
  local actual expected
  actual=$(hex_of_file "$file")
  expected=$(hex_text "$@")
  if [ "$actual" != "$expected" ]; then
    echo "$file differs from $*"
    echo "expected: $expected"
    echo "actual:   $actual"
    return 1
  fi
}

# Fails unless the directory holds exactly the named entries (dot names included).
expect_entries() {
  local actual expected
  actual=$(ls -A | LC_ALL=C sort)
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
  if [ "$actual" != "$expected" ]; then
    echo "entries: $(tr '\n' ' ' <<<"$actual")"
    echo "expected: $(tr '\n' ' ' <<<"$expected")"
    return 1
  fi
}

# The names of the current directory that end in .vesk.xml (any case), in the order the
# directory delivers them: ls -f does not sort.
listing_order() {
  if [[ "${POLDERIX[-1],,}" == *.exe ]]; then
    # The order the Windows tool sees: ask the same system through its own listing.
    "${POLDERIX[@]:0:${#POLDERIX[@]}-1}" cmd /c dir /b /a-d-h-s 2>/dev/null | tr -d '\r' |
      grep -i '\.vesk\.xml$'
  else
    ls -f -a | grep -i '\.vesk\.xml$'
  fi
}

# Writes its arguments as lines ending in CR LF.
crlf_lines() {
  printf '%s\r\n' "$@"
}

# Runs its arguments with standard output on a terminal (a pseudo-terminal that passes the
# bytes through unchanged), what they wrote there on standard output, with their exit status.
# A case that uses it is posix-only.
on_console() {
  "${POLDERIX_ON_CONSOLE:?the console cases need POLDERIX_ON_CONSOLE (tests/cli/on_console)}" "$@"
}
