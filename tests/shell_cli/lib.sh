# Helpers for the cmd snippets of the shell cases (sourced by the runner).
learn() { "$BIN/polderix-learn" "$@"; }
inspect() { "$BIN/polderix-inspect" "$@"; }
identify() { "$BIN/polderix-identify" "$@"; }
import() { "$BIN/polderix-import" "$@"; }
# pack FOLDER: the packer run in FOLDER, its screen dropped.
pack() { (cd "$1" && "$BIN/polderix" </dev/null >/dev/null); }

# Writes a definition file with CR LF line ends: def FILE TYPE HEX (a pattern at 0).
def() {
  printf '<?xml version="1.0"?>\r\n<Vesk>\r\n  <Info>\r\n    <FileType>%s</FileType>\r\n  </Info>\r\n  <FrontBlock>\r\n    <Pattern>\r\n      <Bytes>%s</Bytes>\r\n      <Pos>0</Pos>\r\n    </Pattern>\r\n  </FrontBlock>\r\n</Vesk>\r\n' "$2" "$3" >"$1"
}

# Runs a command under another user than root when run as root (the owner of the files
# differs), as it is otherwise.
as_other() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
  else
    "$@"
  fi
}

# The address space of a run bounded, so that a list read whole would fail it; the sanitizers
# reserve more than any such bound allows, so under them the run is not bounded.
limit_memory() {
  [ -n "${POLDERIX_SANITIZED:-}" ] || ulimit -v 400000
}
