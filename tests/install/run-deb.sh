#!/usr/bin/env bash
# The Debian package: cpack -G DEB of the build, its file list and dependencies checked, then
# unpacked into a temporary folder (nothing is installed) and its programs run from there on
# the sample definitions.
#   run-deb.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "run-deb: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  fail "cpack failed"
}
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one .deb, found ${#debs[@]}"
deb=${debs[0]}
echo "run-deb: built ${deb##*/}"

# Every file it must hold, by name; a path with a / at its end must be a symbolic link.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
dpkg-deb -c "$deb" >"$work/list"
for f in usr/bin/polderix usr/bin/polderix-inspect usr/bin/polderix-identify usr/bin/polderix-import usr/bin/polderix-learn \
  "usr/$libdir/libpolderix.so.$version" "usr/$libdir/libpolderix.so.1@" "usr/$libdir/libpolderix.so@" \
  "usr/$libdir/libpolderix.a" usr/include/polderix.h "usr/$libdir/pkgconfig/polderix.pc" \
  "usr/$libdir/cmake/Polderix/PolderixConfig.cmake" "usr/$libdir/cmake/Polderix/PolderixTargets.cmake" \
  "usr/$libdir/python3/dist-packages/polderix.py" "usr/$libdir/python3/dist-packages/polderix_dask.py" \
  usr/share/polderix/veskdefs.vsk usr/share/polderix/learn-background usr/share/polderix/defs/png.vesk.xml \
  usr/share/polderix/defs/imported-replaced.txt \
  usr/share/man/man1/polderix.1 usr/share/man/man1/polderix-inspect.1 \
  usr/share/man/man1/polderix-identify.1 usr/share/man/man1/polderix-import.1 usr/share/man/man1/polderix-learn.1 \
  usr/share/man/man3/polderix.3 usr/share/doc/polderix/copyright; do
  if [[ $f == *@ ]]; then
    grep -q "^l.* \./${f%@} -> " "$work/list" || fail "no symbolic link ${f%@} in the package"
  else
    grep -q "^-.* \./$f$" "$work/list" || fail "no file $f in the package"
  fi
done
# Nothing outside /usr, nothing of the build or the tests.
if grep -v ' \./usr/' "$work/list" | grep -v ' \./$' | grep -q .; then
  fail "files outside /usr: $(grep -v ' \./usr/' "$work/list" | grep -v ' \./$')"
fi
if grep -Eq 'gtest|_test|CMakeFiles' "$work/list"; then fail "test or build files in the package"; fi
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
  fail "the dependencies were not computed: '$depends'"
[ "$(dpkg-deb -f "$deb" Package)" = polderix ] || fail "the package is not named polderix"

# Unpacked, its programs run on the sample definitions.
root=$work/root
dpkg-deb -x "$deb" "$root"
mkdir "$work/defs" "$work/files"
cp "$source"/examples/defs/*.vesk.xml "$work/defs/"
(cd "$work/defs" && "$root/usr/bin/polderix" </dev/null >/dev/null)
[ -s "$work/defs/veskdefs.vsk" ] || fail "the unpacked polderix wrote no package"
"$root/usr/bin/polderix-inspect" "$work/defs/veskdefs.vsk" >"$work/shown" ||
  fail "the unpacked polderix-inspect refuses the package it packed"
grep -qx 'Definitions: [0-9]*' "$work/shown" || fail "the unpacked polderix-inspect does not show the package"
status=0
"$root/usr/bin/polderix-inspect" --lint --sarif "$work/defs" >"$work/lint.sarif" || status=$?
[ "$status" -eq 1 ] || fail "the lint of the sample definitions ended with $status, not 1"
python3 -c 'import json, sys; assert len(json.load(open(sys.argv[1]))["runs"][0]["results"]) == 3' \
  "$work/lint.sarif" || fail "the unpacked lint's SARIF log"
printf 'GIF89a\1\0\1\0' >"$work/files/anim.gif"
printf '%%PDF-1.4 endobj startxref' >"$work/files/doc.pdf"
# With the package just packed, and with the package of the Debian package (found beside the
# program, from a folder that holds none).
[ "$("$root/usr/bin/polderix-identify" -p "$work/defs/veskdefs.vsk" "$work/files/anim.gif")" = \
  "$work/files/anim.gif: Graphics Interchange Format image" ] || fail "polderix-identify -p"
[ "$(cd "$work/files" && "$root/usr/bin/polderix-identify" --mime doc.pdf anim.gif)" = \
  "$(printf 'doc.pdf: application/pdf\nanim.gif: image/gif')" ] ||
  fail "polderix-identify with the package it was installed with"
# --version names the package it would use: the system package where this machine has one,
# else the one beside the program (no user's package: XDG_DATA_HOME names no folder).
used="$root/usr/bin/../share/polderix/veskdefs.vsk (beside the program)"
[ -e /var/lib/polderix/veskdefs.vsk ] && used="/var/lib/polderix/veskdefs.vsk (the system package)"
[ "$(cd "$work/files" && env -u POLDERIX_PACKAGE XDG_DATA_HOME=/nonexistent "$root/usr/bin/polderix-identify" --version)" = \
  "$(printf 'polderix-identify (Polderix) %s\nWritten by the Polderix developers.\nPackage: %s' "$version" "$used")" ] ||
  fail "polderix-identify --version"
echo "run-deb: $(grep -c . "$work/list") entries; Depends: $depends; the unpacked programs work"

# The system package: the maintainer scripts run against the unpacked root (DPKG_ROOT, as dpkg
# sets it for an installation into another root), with MIME-info XML files the test writes as
# that root's database. Nothing of the database is in the .deb.
[ "$(dpkg-deb -f "$deb" Recommends)" = shared-mime-info ] || fail "Recommends is not shared-mime-info"
if grep -q 'var/lib\|usr/share/mime' "$work/list"; then fail "the .deb ships a system package or MIME data"; fi
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/triggers")" = "interest-noawait /usr/share/mime/packages" ] ||
  fail "the triggers file: $(cat "$work/control/triggers")"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || fail "no executable $script"
done
database=$root/usr/share/mime/packages
system=$root/var/lib/polderix/veskdefs.vsk
mkdir -p "$database"
# mime-type TYPE COMMENT MAGIC: one type whose magic is the string MAGIC at offset 0.
mime_type() {
  printf '  <mime-type type="%s">\n    <comment>%s</comment>\n    <glob pattern="*.%s"/>\n' "$1" "$2" "${1##*-}"
  printf '    <magic priority="50">\n      <match type="string" value="%s" offset="0"/>\n    </magic>\n  </mime-type>\n' "$3"
}
mime_info() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n'
  printf '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">\n'
  mime_type "$@"
  printf '</mime-info>\n'
}
mime_info application/x-polderix-alpha "Polderix alpha data" ALPHA-POLDERIX >"$database/alpha.xml"
printf 'ALPHA-POLDERIX and more\n' >"$work/files/one.alpha"
# The union with the curated definitions the .deb installs: the database's own PNG and its
# type that the curated list names as replaced are left out (the curated PNG wins), and a
# curated definition named as an imported one would be keeps both.
mime_info image/png "Database PNG" '\x89PNG' >"$database/png.xml"
mime_info application/x-python-bytecode "Database bytecode" "$(printf 'PYC-POLDERIX')" >"$database/pyc.xml"
mime_info text/x-polderix-memo "Database memo" MEMO-POLDERIX >"$database/memo.xml"
printf '\211PNG\r\n\032\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\10\6\0\0\0' >"$work/files/dot.png"
printf 'PYC-POLDERIX\n' >"$work/files/code.pyc"
printf 'MEMO-POLDERIX\n' >"$work/files/note.memo"
curated=$root/usr/share/polderix/defs
[ "$(ls "$curated"/*.vesk.xml | wc -l)" -eq "$(ls "$source"/defs/*.vesk.xml | wc -l)" ] ||
  fail "the .deb does not install every definition of defs/"
printf '%s\r\n' '<?xml version="1.0"?>' '<Vesk>' '<Info>' '<FileType>Polderix taken name</FileType>' \
  '</Info>' '<GlobalStrings>' '<String>ALPHA</String>' '</GlobalStrings>' '</Vesk>' \
  >"$curated/application_x-polderix-alpha-1.vesk.xml"
printf 'BRAVO-POLDERIX and more\n' >"$work/files/two.bravo"
maint() { # SCRIPT ARGUMENT...: the maintainer script as dpkg runs it, its status and stderr kept
  local script=$1
  shift
  status=0
  DPKG_ROOT=$root "$work/control/$script" "$@" 2>"$work/maint.err" || status=$?
  [ "$status" -eq 0 ] || fail "$script $* ended with $status: $(cat "$work/maint.err")"
}
identified() { # FILE: the type the system package gives it by content
  "$root/usr/bin/polderix-identify" --no-extension -p "$system" "$1" | sed 's/^[^:]*: //'
}
maint postinst configure
[ -s "$system" ] || fail "postinst configure built no system package"
[ ! -s "$work/maint.err" ] || fail "postinst configure said: $(cat "$work/maint.err")"
[ "$(identified "$work/files/one.alpha")" = "Polderix alpha data" ] ||
  fail "the system package does not know the database's type: $(identified "$work/files/one.alpha")"
[ "$(identified "$work/files/two.bravo")" = text ] || fail "a type the database lacks is known"
[ "$(identified "$work/files/dot.png")" = "Portable Network Graphics image" ] ||
  fail "the curated PNG does not win: $(identified "$work/files/dot.png")"
"$root/usr/bin/polderix-identify" -a -p "$system" "$work/files/dot.png" >"$work/all"
! grep -q 'Database PNG' "$work/all" || fail "the database's PNG was not left out"
[ "$(identified "$work/files/code.pyc")" = text ] || fail "a replaced type of the database is known"
[ "$(identified "$work/files/note.memo")" = text ] || fail "a text type of the database is known"
"$root/usr/bin/polderix-inspect" "$system" >"$work/shown"
grep -q '^  Extension: *PNG$' "$work/shown" || fail "the curated definitions lost their extensions"
! grep -q '^  Extension: *ALPHA$' "$work/shown" || fail "an imported definition kept its extension"
"$root/usr/bin/polderix-identify" -a -p "$system" "$work/files/one.alpha" >"$work/all"
grep -q 'Polderix taken name' "$work/all" && grep -q 'Polderix alpha data' "$work/all" ||
  fail "a curated definition of an imported one's name: $(cat "$work/all")"
rm "$curated/application_x-polderix-alpha-1.vesk.xml" "$database/png.xml" "$database/pyc.xml" "$database/memo.xml"
[ "$(ls "$root/var/lib/polderix")" = veskdefs.vsk ] || fail "left in var/lib/polderix: $(ls "$root/var/lib/polderix")"
# What a rebuild killed halfway leaves (its build folder, part of the definitions written) is
# removed by the next run; a folder of another name and a link named like a build (to a folder
# outside) are not the postinst's and stay as they are. The rebuild is killed (SIGKILL, its
# whole session) while the import writes the 100,000 definitions of a large database file.
python3 - "$database/many.xml" <<'PY'
import sys
types = "".join('<mime-type type="a/t%d"><magic><match type="string" value="T%d" offset="0"/>'
                "</magic></mime-type>" % (i, i) for i in range(100000))
open(sys.argv[1], "w").write('<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">'
                             + types + "</mime-info>")
PY
DPKG_ROOT=$root setsid "$work/control/postinst" configure 2>/dev/null &
killed=$!
for _ in $(seq 600); do
  compgen -G "$root/var/lib/polderix/build.??????/imported/.polderix-import.??????/*" >/dev/null && break
  sleep 0.05
done
kill -KILL -- -"$killed"
wait "$killed" 2>/dev/null || true
compgen -G "$root/var/lib/polderix/build.??????/imported/.polderix-import.??????/*" >/dev/null ||
  fail "the rebuild was not killed while the import wrote"
rm "$database/many.xml"
mkdir -p "$work/outside" "$root/var/lib/polderix/build.mine"
touch "$work/outside/kept" "$root/var/lib/polderix/build.mine/kept"
ln -s "$work/outside" "$root/var/lib/polderix/build.Ln42ab"
maint postinst configure
[ "$(ls "$root/var/lib/polderix" | tr '\n' ' ')" = "build.Ln42ab build.mine veskdefs.vsk " ] ||
  fail "an interrupted build not cleaned, or more removed: $(ls "$root/var/lib/polderix")"
[ -e "$work/outside/kept" ] && [ -e "$root/var/lib/polderix/build.mine/kept" ] ||
  fail "the cleaning removed what is not the postinst's"
rm -r "$root/var/lib/polderix/build.mine" "$root/var/lib/polderix/build.Ln42ab"
# A change of the database pulls the trigger: the package is rebuilt with the new type.
mime_info application/x-polderix-bravo "Polderix bravo data" BRAVO-POLDERIX >"$database/bravo.xml"
maint postinst triggered /usr/share/mime/packages
[ "$(identified "$work/files/two.bravo")" = "Polderix bravo data" ] || fail "the trigger did not rebuild the package"
[ "$(identified "$work/files/one.alpha")" = "Polderix alpha data" ] || fail "the rebuilt package lost a type"
# A file of the database that is not well-formed is left out and named; the others still make
# the package.
cp "$system" "$work/earlier.vsk"
printf '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">\n' >"$database/broken.xml"
rm "$database/alpha.xml"
maint postinst triggered /usr/share/mime/packages
[ "$(identified "$work/files/one.alpha")" = text ] || fail "the trigger did not rebuild the package"
[ "$(identified "$work/files/two.bravo")" = "Polderix bravo data" ] || fail "a broken file kept the others out"
grep -q "^polderix: polderix-import: $database/broken.xml: .*: left out\$" "$work/maint.err" ||
  fail "the broken file was not named: $(cat "$work/maint.err")"
# A file of the database with matches nested 90,000 deep: its deep type is left out, its other
# type and the other files make the package.
python3 "$source/tests/import_cli/make-hostile.py" deep "$database/deep.xml"
printf 'OKAY and more\n' >"$work/files/ok.a"
maint postinst triggered /usr/share/mime/packages
[ "$(identified "$work/files/ok.a")" = a/ok ] || fail "the deep file's other type is not in the package"
[ "$(identified "$work/files/two.bravo")" = "Polderix bravo data" ] || fail "a deep file kept the others out"
[ "$(ls "$root/var/lib/polderix")" = veskdefs.vsk ] || fail "a deep file left: $(ls "$root/var/lib/polderix")"
rm "$database/deep.xml"
# An import that fails (nothing can be converted) keeps the earlier package, says so, and does
# not fail the script; so does a database that is gone.
cp "$system" "$work/earlier.vsk"
rm "$database/bravo.xml"
maint postinst triggered /usr/share/mime/packages
cmp -s "$system" "$work/earlier.vsk" || fail "a failed import changed the system package"
grep -q '^polderix: the system package was not rebuilt' "$work/maint.err" || fail "a failed import was not reported"
[ "$(ls "$root/var/lib/polderix")" = veskdefs.vsk ] || fail "a failed import left: $(ls "$root/var/lib/polderix")"
rm -r "$database"
maint postinst configure
cmp -s "$system" "$work/earlier.vsk" || fail "a missing database changed the system package"
# Removal keeps the system package, purge removes its folder.
maint postrm remove
[ -s "$system" ] || fail "postrm remove took the system package"
mkdir "$root/var/lib/polderix/build.XXXXXX"  # what a build cut short would leave
maint postrm purge
[ ! -e "$root/var/lib/polderix" ] || fail "postrm purge left var/lib/polderix"
echo "run-deb: the maintainer scripts build the system package, rebuild it on the trigger, keep it when the import fails, and purge removes it"
