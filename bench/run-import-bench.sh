#!/usr/bin/env bash
# Measures polderix-import against this machine's files: real files (a stride sample of the
# regular files under /usr, /etc, /var/lib and /opt) labelled by `file --mime-type`; the best
# candidate of the imported package by content alone (polderix-identify --no-extension --json
# -p PACKAGE) compared with the label over the types the package covers: the share right, none
# and wrong, and the ten commonest confusions; then the shares with the extension as the last
# resort, as polderix-identify names files by default. The same for a plain conversion (exact paths only, ranges of up to 16
# starts expanded, no strings, every priority: --expand 16 --min-string 0 --min-priority 0).
# Then the time of importing the whole
# freedesktop.org.xml and of packing the result (medians of several runs, warm cache). Where
# gio is installed, the same comparisons against the labels of the database's own content
# sniffing (gio info, each file through a link without an extension), and the shares against
# file over the files that gio labels alike (those the database's magic can tell at all).
#
# MIME types are compared after the database's aliases are resolved (<alias>: an alias counts
# as its type) on both sides; a label and a candidate of which one is a sub-class (through
# <sub-class-of>, at any depth) of the other are counted apart as "related", neither right nor
# wrong. A label the database does not know (file's application/x-pie-executable, say) is
# covered only when it is an alias of a covered type. Files labelled text/plain or
# application/octet-stream (what file says when it knows no specific type) are left out of the
# shares and counted on a line of their own.
#
# Usage: bench/run-import-bench.sh [--files N] [--xml FILE] [--sweep]
#   --files N  the number of files sampled (default 20000)
#   --sweep    also the share lines of the settings around the defaults, by which they were
#              chosen
#   --xml FILE the database to import (default /usr/share/mime/packages/freedesktop.org.xml)
# Needs `file` and shared-mime-info (Debian packages of those names, for this benchmark only)
# and python3. BUILD=FOLDER takes the programs from FOLDER/bin instead of building the bench
# preset.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
count=20000
sweep=0
xml=/usr/share/mime/packages/freedesktop.org.xml
while [ $# -gt 0 ]; do
  case "$1" in
    --files) count="$2"; shift 2 ;;
    --xml) xml="$(realpath "$2")"; shift 2 ;;
    --sweep) sweep=1; shift ;;
    *) echo "usage: $0 [--files N] [--xml FILE] [--sweep]" >&2; exit 2 ;;
  esac
done
command -v file >/dev/null || { echo "file is needed (apt-get install file)" >&2; exit 2; }
[ -f "$xml" ] || { echo "$xml is missing (apt-get install shared-mime-info)" >&2; exit 2; }

if [ -z "${BUILD:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
  BUILD=$root/build/bench
fi
import=$BUILD/bin/polderix-import
identify=$BUILD/bin/polderix-identify
polderix=$BUILD/bin/polderix
data=$root/build/bench-data/import
rm -rf "$data"
mkdir -p "$data"

# The sample: every k-th regular, non-empty file, names without line ends, in byte order.
find /usr /etc /var/lib /opt -xdev -type f -size +0 -readable 2>/dev/null | grep -v $'\r' |
  LC_ALL=C sort >"$data/all.list"
total=$(wc -l <"$data/all.list")
step=$(( total / count > 0 ? total / count : 1 ))
awk -v s="$step" -v n="$count" 'NR % s == 0 && c < n { print; c++ }' "$data/all.list" >"$data/files.list"
file -b --mime-type -f "$data/files.list" >"$data/labels.txt"
# The database's own content sniffing where gio (Debian: libglib2.0-bin) is at hand: each file
# through a link of a name without an extension, so that only its content counts.
if command -v gio >/dev/null; then
  python3 - "$data/files.list" "$data/links" >"$data/gio.txt" <<'PY'
import os, subprocess, sys
names = open(sys.argv[1], "rb").read().split(b"\n")[:-1]
os.makedirs(sys.argv[2])
links = []
for i, n in enumerate(names):
    link = os.path.join(sys.argv[2], "f%06d" % i)
    os.symlink(n, link)
    links.append(link)
types = {}
for b in range(0, len(links), 500):
    out = subprocess.run(["gio", "info", "-a", "standard::content-type"] + links[b:b + 500],
                         capture_output=True, text=True).stdout
    path = None
    for line in out.splitlines():
        if line.startswith("local path: "):
            path = line[len("local path: "):]
        elif line.strip().startswith("standard::content-type: ") and path:
            types[path] = line.split(": ", 1)[1].strip()
for link in links:
    print(types.get(link, ""))
PY
fi

now() { echo "${EPOCHREALTIME/,/.}"; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# name, then the import's options
measure() {
  local name=$1; shift
  local folder=$data/$name
  rm -rf "$folder"
  "$import" "$@" "$xml" -o "$folder" >"$data/$name.report"
  (cd "$folder" && "$polderix" </dev/null >"$data/$name.pack")
  # By content alone: what the conversion of the magic gives (the extension as a last resort is
  # measured apart below).
  "$identify" --no-extension --json -p "$folder/veskdefs.vsk" -f "$data/files.list" \
    >"$data/$name.json" || true
  local both=()
  if [ -s "$data/gio.txt" ]; then both=("$data/gio.txt"); fi
  python3 "$root/bench/import_compare.py" "$xml" "$folder" "$data/files.list" "$data/labels.txt" \
    "$data/$name.json" "$name" "${both[@]}"
  if [ -s "$data/gio.txt" ]; then
    python3 "$root/bench/import_compare.py" "$xml" "$folder" "$data/files.list" "$data/gio.txt" \
      "$data/$name.json" "$name, against gio"
  fi
  # With the extension as the last resort (the Ext of the first glob), as polderix-identify
  # names files by default: the shares line alone.
  "$identify" --json -p "$folder/veskdefs.vsk" -f "$data/files.list" >"$data/$name.ext.json" || true
  python3 "$root/bench/import_compare.py" "$xml" "$folder" "$data/files.list" "$data/labels.txt" \
    "$data/$name.ext.json" "$name, extensions too" | sed -n 1p
}

echo "machine: $(nproc) cores; files: $(wc -l <"$data/files.list") of $total under /usr /etc /var/lib /opt"
echo "database: $xml"
measure imported
measure plain --expand 16 --min-string 0 --min-priority 0
if [ "$sweep" = 1 ]; then
  for setting in "--min-priority 0" "--min-priority 30" "--min-priority 50" "--expand 16" \
    "--expand 64" "--expand 257" "--min-string 0" "--min-string 8" "--min-string 10" \
    "--min-string 16"; do
    # shellcheck disable=SC2086
    measure "sweep" $setting | grep 'types covered' | sed "s/^sweep/$setting/"
  done
fi
grep -h '^[0-9]* types' "$data/imported.report" | sed 's/^/imported: /'
grep -h '^[0-9]* types' "$data/plain.report" | sed 's/^/plain: /'
if grep -q Warn "$data/imported.pack"; then echo "imported: the packer warned"; fi

times=""
for run in 1 2 3 4 5; do
  rm -rf "$data/timed"
  t0=$(now)
  "$import" "$xml" -o "$data/timed" >/dev/null
  t1=$(now)
  times="$times $(echo "$t1 - $t0" | bc -l)"
done
import_time=$(echo "$times" | median)
times=""
for run in 1 2 3 4 5; do
  t0=$(now)
  (cd "$data/timed" && "$polderix" </dev/null >/dev/null)
  t1=$(now)
  times="$times $(echo "$t1 - $t0" | bc -l)"
done
pack_time=$(echo "$times" | median)
printf 'import of %s: %.3f s (target < 1 s)\n' "$(basename "$xml")" "$import_time"
printf 'packing its %d definitions: %.3f s (target < 0.1 s)\n' \
  "$(ls "$data/timed" | grep -c '\.vesk\.xml$')" "$pack_time"
