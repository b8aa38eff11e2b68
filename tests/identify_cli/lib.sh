# Helpers for the cmd snippets of the polderix-identify cases (sourced by the runner).

# Writes a definition file with CR LF line ends, as the packer reads them:
#   def FILE TYPE EXT MIME [pattern HEX POS]... [string TEXT]...
# (MIME "-" leaves the Mime element out).
def() {
  local file=$1 type=$2 ext=$3 mime=$4
  shift 4
  {
    echo "<?xml version='1.0'?>"
    echo "<Vesk ver='0.1'>"
    echo "  <Info>"
    echo "    <FileType>$type</FileType>"
    echo "    <Ext>$ext</Ext>"
    [ "$mime" = - ] || echo "    <Mime>$mime</Mime>"
    echo "  </Info>"
    echo "  <FrontBlock>"
    local strings=()
    while [ $# -gt 0 ]; do
      if [ "$1" = pattern ]; then
        echo "    <Pattern><Bytes>$2</Bytes><Pos>$3</Pos></Pattern>"
        shift 3
      else
        strings+=("$2")
        shift 2
      fi
    done
    echo "  </FrontBlock>"
    echo "  <GlobalStrings>"
    local s
    for s in "${strings[@]}"; do echo "    <String>$s</String>"; done
    echo "  </GlobalStrings>"
    echo "</Vesk>"
  } | sed 's/$/\r/' >"$file"
}

# pack PACKAGE DEFINITION...: the definitions packed in the order given.
pack() {
  "${PACK[@]}" "$@"
}

identify() {
  "${IDENTIFY[@]}" "$@"
}

# Writes the bytes given as hex digits (blanks ignored) to a file: bytes FILE HEX...
bytes() {
  local file=$1
  shift
  local hex
  hex=$(printf '%s' "$*" | tr -d ' \n')
  printf '%s' "$hex" | sed 's/../\\x&/g' | xargs -0 printf '%b' >"$file"
}
