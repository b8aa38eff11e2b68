#!/usr/bin/env bash
# The installed tree: cmake --install of the build into a temporary prefix, then the consumer
# of tests/consumer built against it through find_package (shared and static library) and
# through pkg-config (also after the tree was moved), each run on the package of the sample
# definitions; the Python module used from it on the installed package.
#   run-installed.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/polderix-installed.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
  echo "run-installed: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for f in bin/polderix bin/polderix-inspect bin/polderix-identify bin/polderix-import bin/polderix-learn include/polderix.h \
  "$libdir/libpolderix.so" "$libdir/libpolderix.so.1" "$libdir/libpolderix.a" \
  "$libdir/cmake/Polderix/PolderixConfig.cmake" "$libdir/cmake/Polderix/PolderixConfigVersion.cmake" \
  "$libdir/cmake/Polderix/PolderixTargets.cmake" "$libdir/pkgconfig/polderix.pc" \
  "$libdir/python3/dist-packages/polderix.py" "$libdir/python3/dist-packages/polderix_dask.py" \
  share/polderix/veskdefs.vsk share/polderix/learn-background share/polderix/defs/png.vesk.xml \
  share/polderix/defs/imported-replaced.txt \
  share/man/man1/polderix.1 share/man/man1/polderix-inspect.1 share/man/man1/polderix-identify.1 \
  share/man/man1/polderix-import.1 share/man/man1/polderix-learn.1 share/man/man3/polderix.3 \
  share/doc/polderix/copyright; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
# The consumer's samples are those of the sample definitions (examples/defs), whose package the
# build packs beside the installed one.
package=$build/examples/veskdefs.vsk

# find_package(Polderix CONFIG): both libraries.
cmake -S "$source/tests/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
for program in consumer consumer_static; do
  mkdir "$work/files-$program"
  "$work/cmake-build/$program" "$package" "$work/files-$program" | tail -n 1
done
objdump -p "$work/cmake-build/consumer" | grep -q 'NEEDED *libpolderix\.so\.1$' ||
  fail "the find_package consumer does not load libpolderix.so.1"
if objdump -p "$work/cmake-build/consumer_static" | grep -q 'NEEDED *libpolderix'; then
  fail "the static consumer loads libpolderix"
fi

# pkg-config, in place and after the tree has moved.
for place in "$prefix" "$work/moved"; do
  if [ "$place" != "$prefix" ]; then mv "$prefix" "$place"; fi
  pc="env PKG_CONFIG_PATH=$place/$libdir/pkgconfig pkg-config"
  [ "$($pc --modversion polderix)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")" ] ||
    fail "pkg-config gives another version"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$source/tests/consumer/consumer.c" \
    $($pc --cflags --libs polderix) -Wl,-rpath,"$($pc --variable=libdir polderix)"
  rm -rf "$work/files-pc"
  mkdir "$work/files-pc"
  "$work/consumer-pc" "$package" "$work/files-pc" | tail -n 1
  # The static library with what pkg-config --static names beside it (the string search's
  # library among them).
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc-static" "$source/tests/consumer/consumer.c" \
    $($pc --cflags polderix) -Wl,-Bstatic -lpolderix -Wl,-Bdynamic \
    $($pc --static --libs polderix | sed 's/-lpolderix\b//')
  if objdump -p "$work/consumer-pc-static" | grep -q 'NEEDED *libpolderix'; then
    fail "the static consumer of pkg-config loads libpolderix"
  fi
  "$work/consumer-pc-static" "$package" "$work/files-pc" | tail -n 1
done
prefix=$work/moved

# The Python module finds the library it was installed with, from a Python of its own whose
# site folder names the installed module's folder in a .pth file (the README's way for a
# Python other than the system's).
printf '\x89PNG\r\n\x1a\n\0\0\0\x0dIHDRxxxxIDATxxxxIEND' >"$work/image.png"
python3 -m venv --without-pip "$work/venv"
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo "$prefix/$libdir/python3/dist-packages" >"$site/polderix.pth"
env -u POLDERIX_LIBRARY -u PYTHONPATH "$work/venv/bin/python" -c '
import sys, polderix
with polderix.Package(sys.argv[1]) as p:
    best = p.identify(sys.argv[2])[0]
    assert best.ext == "PNG" and best.ext_bytes == b"PNG", best
print("python: the installed module identifies", best.type)
' "$prefix/share/polderix/veskdefs.vsk" "$work/image.png"
echo "run-installed: the installed tree serves find_package, pkg-config and Python"
