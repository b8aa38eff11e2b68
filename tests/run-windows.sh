#!/usr/bin/env bash
# Cross-builds the Windows executable and the test programs with mingw-w64, runs the whole test
# suite under wine, and checks that the Windows tool packs the sample definitions to the same
# bytes, and shows the same output, as the Linux tool.
# Needs: cmake, ninja, g++-mingw-w64-x86-64, wine64, googletest (sources in /usr/src/googletest).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows
started=$SECONDS

cmake --preset windows
wine=$(sed -n 's/^POLDERIX_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
if [ -z "$wine" ] || [ ! -x "$wine" ]; then
  echo "run-windows.sh: wine was not found (install wine64)" >&2
  exit 1
fi
# The tests share one prefix inside the build folder, the same the toolchain gives ctest. It is
# made before the build, which already runs the tool under wine (the default package).
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# A step that fails says where, so that the run never ends without a word.
trap 'echo "run-windows.sh: line $LINENO: a step failed (status $?)" >&2' ERR
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the wine prefix $WINEPREFIX"
  "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
  "$wineserver" -w
fi
# Windows itself hides no file for a leading dot: ".vesk.xml" is an ordinary definition file.
"$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f </dev/null >/dev/null 2>&1

cmake --build --preset windows

ctest --preset windows

# The sample definitions packed by both builds. Each definition alone must give the same
# package and the same screen; the whole folder the same package up to the order of its DEF
# chunks, which is each system's listing order (wine lists a folder sorted, as NTFS does; Linux
# in the order of the file system's hash). The Linux tool is built here, without tests, unless
# POLDERIX_LINUX names one.
linux=${POLDERIX_LINUX:-}
if [ -z "$linux" ]; then
  cmake -S "$root" -B "$build/linux-reference" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPOLDERIX_WERROR=ON -DPOLDERIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build/linux-reference" --target polderix >/dev/null
  linux=$build/linux-reference/bin/polderix
fi

# chunks_of PACKAGE: the head (RIFF, DEFN and the DEFS header) as hex on the first line, then
# every DEF chunk as hex on a line of its own.
chunks_of() {
  local hex len at=64
  hex=$(od -An -tx1 -v "$1" | tr -d ' \n')
  echo "${hex:0:64}"
  while [ "$at" -lt "${#hex}" ]; do
    len=$((16#${hex:at+14:2}${hex:at+12:2}${hex:at+10:2}${hex:at+8:2}))
    echo "${hex:at:(8+len)*2}"
    at=$((at + (8 + len) * 2))
  done
}

# pack_both FOLDER: packs a copy of FOLDER's definitions with each tool; the results are in
# FOLDER.linux and FOLDER.windows, the screens beside them, the exit statuses in *.status.
pack_both() {
  local folder=$1 side
  for side in linux windows; do
    rm -rf "$folder.$side"
    mkdir "$folder.$side"
    cp "$folder"/* "$folder.$side/"
  done
  # Each run's exit status is kept, not acted on: a failing run must not end this script
  # unseen (errexit holds inside the subshells too), it is compared with the other side's.
  (cd "$folder.linux" && status=0 && { "$linux" </dev/null >../"${folder##*/}.linux.out" || status=$?; } &&
    echo "$status" >../"${folder##*/}.linux.status")
  (cd "$folder.windows" && status=0 &&
    { "$wine" "$build/bin/polderix.exe" </dev/null >../"${folder##*/}.windows.out" || status=$?; } &&
    echo "$status" >../"${folder##*/}.windows.status")
}

samples=$build/samples
rm -rf "$samples"
mkdir -p "$samples/all"
cp "$root"/examples/defs/*.vesk.xml "$samples/all/"
differences=0
differ() {
  echo "sample: $*"
  differences=$((differences + 1))
}
count=0
for def in "$samples"/all/*.vesk.xml; do
  one=$samples/one-${def##*/}
  mkdir "$one"
  cp "$def" "$one/"
  pack_both "$one"
  for what in out status; do
    cmp -s "$one.linux.$what" "$one.windows.$what" || differ "${def##*/}: the $what differs"
  done
  cmp -s "$one.linux/veskdefs.vsk" "$one.windows/veskdefs.vsk" || differ "${def##*/}: the package differs"
  count=$((count + 1))
done
pack_both "$samples/all"
cmp -s "$samples/all.linux.status" "$samples/all.windows.status" || differ "all: the exit status differs"
[ "$(chunks_of "$samples/all.linux/veskdefs.vsk" | head -n 1)" = \
  "$(chunks_of "$samples/all.windows/veskdefs.vsk" | head -n 1)" ] || differ "all: the package heads differ"
[ "$(chunks_of "$samples/all.linux/veskdefs.vsk" | tail -n +2 | LC_ALL=C sort)" = \
  "$(chunks_of "$samples/all.windows/veskdefs.vsk" | tail -n +2 | LC_ALL=C sort)" ] ||
  differ "all: the DEF chunks differ"
# The whole folder byte for byte, where both tools list it in the same order: a tmpfs folder
# lists its entries newest first, so creating the files in the reverse of the order the Windows
# tool lists them gives the Linux tool that same order.
whole="up to the listing order"
if [ -d /dev/shm ] && same=$(mktemp -d /dev/shm/polderix-same.XXXXXX); then
  windows_order=$(cd "$samples/all.windows" && "$wine" cmd /c dir /b /a-d-h-s </dev/null 2>/dev/null |
    tr -d '\r' | grep -i '\.vesk\.xml$') || windows_order=""
  [ -n "$windows_order" ] || differ "all: the Windows listing of the folder failed"
  for name in $(printf '%s\n' "$windows_order" | tac); do cp "$samples/all/$name" "$same/"; done
  if [ -n "$windows_order" ] && [ "$(cd "$same" && ls -f -a | grep -i '\.vesk\.xml$')" = "$windows_order" ]; then
    (cd "$same" && "$linux" </dev/null >"$samples/same.linux.out")
    cmp -s "$same/veskdefs.vsk" "$samples/all.windows/veskdefs.vsk" ||
      differ "all, listed in the same order: the package differs"
    cmp -s "$samples/same.linux.out" "$samples/all.windows.out" ||
      differ "all, listed in the same order: the screen differs"
    whole="byte for byte, and the same screen, when listed in the same order"
  fi
  rm -rf "$same"
fi
[ "$differences" -eq 0 ] || exit 1
echo "sample: $count definitions packed one by one to the same bytes and screens by both builds;"
echo "sample: all of them together to the same $(stat -c %s "$samples/all.windows/veskdefs.vsk")-byte package $whole"
echo "windows build and tests: $((SECONDS - started)) s"
