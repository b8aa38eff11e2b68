#!/usr/bin/env bash
# What polderix-identify knows, on real files of this machine, against `file --mime-type`.
#
#   bash bench/run-knowledge-bench.sh [--files N] [--seed S] [--top N] [--defs FOLDER] [--keep]
#
# The sample: N regular, non-empty, readable files (default 5,000) drawn at random with seed S
# (default 1) from every such file under /usr, /etc, /var, /opt, /boot and /srv (one file
# system each, names without line ends). Empty files are left out: every tool calls them empty.
# Each file is labelled by `file -b --mime-type` and identified (polderix-identify --json) with
# three packages:
#   bundled   the package packed from defs/ that the installed tools carry
#             (share/polderix/veskdefs.vsk of the build), or from the curated definitions of
#             --defs FOLDER (to try them before they are in defs/);
#   imported  polderix-import of /usr/share/mime/packages/*.xml, packed;
#   union     the system package the Debian package's postinst builds: the build's
#             debian/postinst run as dpkg runs it at configuration, under DPKG_ROOT, in a root
#             that holds the build's programs, defs/ where the .deb installs it and this
#             machine's MIME-info files.
# For each: the share right, wrong and generic over all the files and over those file calls a
# binary type, judged strictly (an answer file does not confirm counts as wrong) and then
# leniently, how often file agrees with each definition found by its extension alone, and the
# types missed and confused most (bench/knowledge_compare.py says how an
# answer is judged and what a binary type is). Not part of the test run; needs `file`,
# shared-mime-info and python3. BUILD=FOLDER takes the programs from FOLDER (default
# build/default, built when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=5000
seed=1
top=12
keep=0
defs=
while [ $# -gt 0 ]; do
  case $1 in
    --files) count=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --top) top=$2; shift 2 ;;
    --defs) defs=$(cd "$2" && pwd); shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--files N] [--seed S] [--top N] [--defs FOLDER] [--keep]" >&2; exit 2 ;;
  esac
done
command -v file >/dev/null || { echo "run-knowledge-bench: needs file (apt-get install file)" >&2; exit 2; }
database=/usr/share/mime/packages
[ -e "$database/freedesktop.org.xml" ] ||
  { echo "run-knowledge-bench: needs shared-mime-info ($database)" >&2; exit 2; }
build=${BUILD:-$root/build/default}
if [ ! -x "$build/bin/polderix-identify" ] || [ ! -x "$build/bin/polderix-import" ]; then
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default -j 6 >/dev/null)
fi
[ -x "$build/debian/postinst" ] || { echo "run-knowledge-bench: no debian/postinst in $build" >&2; exit 2; }
data=$root/build/bench-data/knowledge
rm -rf "$data"
mkdir -p "$data"
if [ -n "$defs" ]; then
  mkdir "$data/bundled"
  cp "$defs"/*.vesk.xml "$data/bundled/"
  (cd "$data/bundled" && "$build/bin/polderix" </dev/null >"$data/bundled.pack")
  bundled=$data/bundled/veskdefs.vsk
else
  defs=$root/defs
  bundled=$build/share/polderix/veskdefs.vsk
fi
[ -s "$bundled" ] || { echo "run-knowledge-bench: no bundled package at $bundled" >&2; exit 2; }

# The sample, in byte order of the names.
find /usr /etc /var /opt /boot /srv -xdev -type f -size +0 -readable 2>/dev/null | grep -v $'\r' |
  LC_ALL=C sort >"$data/all.list" || true
python3 - "$data/all.list" "$count" "$seed" >"$data/files.list" <<'PY'
import random, sys
names = open(sys.argv[1], "rb").read().split(b"\n")[:-1]
picked = random.Random(int(sys.argv[3])).sample(names, min(int(sys.argv[2]), len(names)))
sys.stdout.buffer.write(b"".join(n + b"\n" for n in sorted(picked)))
PY
file -b --mime-type -f "$data/files.list" >"$data/labels.txt"

# The imported package.
"$build/bin/polderix-import" --keep-going "$database"/*.xml -o "$data/imported" >"$data/import.log" 2>&1
(cd "$data/imported" && "$build/bin/polderix" </dev/null >"$data/imported.pack")
imported=$data/imported/veskdefs.vsk

# The union, as the postinst builds it in an installed root.
fake=$data/root
mkdir -p "$fake/usr/bin" "$fake/usr/share/mime/packages" "$fake/usr/share/polderix/defs"
for program in polderix polderix-import; do ln -s "$build/bin/$program" "$fake/usr/bin/$program"; done
ln -s "$database"/*.xml "$fake/usr/share/mime/packages/"
cp "$defs"/*.vesk.xml "$fake/usr/share/polderix/defs/"
[ ! -f "$defs/imported-replaced.txt" ] || cp "$defs/imported-replaced.txt" "$fake/usr/share/polderix/defs/"
system=$(sed -n 's/^POLDERIX_SYSTEM_PACKAGE:[A-Z]*=//p' "$build/CMakeCache.txt")
DPKG_ROOT=$fake "$build/debian/postinst" configure 2>"$data/postinst.err" ||
  { echo "run-knowledge-bench: the postinst failed: $(cat "$data/postinst.err")" >&2; exit 1; }
union=$fake$system
[ -s "$union" ] || { echo "run-knowledge-bench: the postinst built no package: $(cat "$data/postinst.err")" >&2; exit 1; }

echo "machine: $(nproc) cores; files: $(wc -l <"$data/files.list") of $(wc -l <"$data/all.list") (seed $seed) under /usr /etc /var /opt /boot /srv"
echo "file: $(file --version | head -n 1); database: $(ls "$database"/*.xml | wc -l) files in $database"
for name in bundled imported union; do
  package=${!name}
  "$build/bin/polderix-identify" --json -p "$package" -f "$data/files.list" >"$data/$name.json" 2>"$data/$name.err" || true
  echo "$name: $("$build/bin/polderix-inspect" "$package" | sed -n "s/^Definitions: //p") definitions"
  python3 "$root/bench/knowledge_compare.py" "$database" "$data/files.list" "$data/labels.txt" \
    "$data/$name.json" "$name" --top "$top" --defs "$defs"
done
[ "$keep" = 1 ] || rm -rf "$fake"
