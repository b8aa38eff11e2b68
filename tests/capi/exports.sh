#!/usr/bin/env bash
# The shared library exports exactly the functions that polderix.h declares, and (ELF) its
# SONAME carries the major version; the static library (when given) holds the library layers
# and the C interface, never the packer's run (its console, command line, pipeline).
#   exports.sh elf|pe OBJDUMP NM LIBRARY HEADER SONAME [STATIC_LIBRARY]
set -euo pipefail
kind=$1 objdump=$2 nm=$3 library=$4 header=$5 soname=$6 static=${7:-}

declared=$(grep -o 'polderix_[a-z_]*(' "$header" | tr -d '(' | LC_ALL=C sort -u)
if [ "$kind" = elf ]; then
  # Each function with the version of the interface that brought it (name@@POLDERIX_1.1); the
  # versions themselves are absolute symbols.
  exported=$("$nm" -D --defined-only "$library" | awk '$2 != "A" {sub(/@.*/, "", $NF); print $NF}' |
    LC_ALL=C sort -u)
  versions=$("$nm" -D --defined-only "$library" | awk '$2 == "A" {print $NF}' | LC_ALL=C sort -u | tr '\n' ' ')
  if [ "$versions" != "POLDERIX_1.0 POLDERIX_1.1 " ]; then
    echo "the versions of the interface are '$versions'"
    exit 1
  fi
  if ! "$nm" -D --defined-only "$library" | grep -q ' polderix_open_file@@POLDERIX_1.0$' ||
    ! "$nm" -D --defined-only "$library" | grep -q ' polderix_open_files@@POLDERIX_1.1$'; then
    echo "the functions of 1.0 and of 1.1 do not carry their versions"
    exit 1
  fi
  actual=$("$objdump" -p "$library" | awk '$1 == "SONAME" {print $2}')
  if [ "$actual" != "$soname" ]; then
    echo "SONAME is '$actual', not '$soname'"
    exit 1
  fi
else
  # The export table of the DLL: the name column of the "[Ordinal/Name Pointer] Table".
  exported=$("$objdump" -p "$library" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] *\([A-Za-z_][A-Za-z0-9_]*\)$/\1/p' |
    LC_ALL=C sort -u)
fi
if [ "$exported" != "$declared" ]; then
  echo "exported and declared functions differ (< exported, > declared):"
  diff <(echo "$exported") <(echo "$declared") || true
  exit 1
fi
echo "exports: $(echo "$exported" | wc -l) functions, all declared in polderix.h"
if [ -n "$static" ]; then
  run=$("$nm" -C --defined-only "$static" |
    grep -E 'polderix::(ShowBanner|RunPolderix|TakeParameters|ForEachDefinition)\(' || true)
  if [ -n "$run" ]; then
    echo "the static library carries the packer's run:"
    echo "$run"
    exit 1
  fi
  echo "static library: no part of the packer's run"
fi
