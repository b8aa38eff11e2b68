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
  usr/share/polderix/veskdefs.vsk \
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
# else the one beside the program.
used="$root/usr/bin/../share/polderix/veskdefs.vsk (beside the program)"
[ -e /var/lib/polderix/veskdefs.vsk ] && used="/var/lib/polderix/veskdefs.vsk (the system package)"
[ "$(cd "$work/files" && env -u POLDERIX_PACKAGE "$root/usr/bin/polderix-identify" --version)" = \
  "$(printf 'polderix-identify (Polderix) %s\nWritten by the Polderix developers.\nPackage: %s' "$version" "$used")" ] ||
  fail "polderix-identify --version"
echo "run-deb: $(grep -c . "$work/list") entries; Depends: $depends; the unpacked programs work"
