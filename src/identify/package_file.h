// Finding and opening a package file: the places a package is looked for, in their order, and
// the one way a package file is checked, read and loaded (the programs and the C library alike).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/loader.h"

namespace polderix {

// Where a package may be when the caller names none. Empty fields are passed over.
struct PackagePlaces {
  std::string Environment;  // the value of POLDERIX_PACKAGE, empty when unset or empty
  std::string Executable;   // the program's own path, empty when unknown
  std::string System;       // the package built on this machine (/var/lib/polderix/veskdefs.vsk)
  std::string Installed;    // the package the install put in share/polderix/
};

// Where the chosen package came from, in the order of the search.
enum class PackageSource { Named, Environment, CurrentDirectory, System, BesideProgram, Installed };

struct PackageChoice {
  bool Found = false;
  std::string Path;
  PackageSource Source = PackageSource::Named;
};

// The package to use. A named one (-p) is taken as it is, then POLDERIX_PACKAGE when it is set,
// whether or not there is a file; otherwise the first of these places where there is anything
// at all (a directory there is chosen, and refused when opened): veskdefs.vsk in the current
// directory, the system package, ../share/polderix/veskdefs.vsk from the program's folder, the
// installed package. Found is false when every place is empty.
PackageChoice ChoosePackage(const std::string* named, const PackagePlaces& places);

// How the source is named to the user: "-p", "POLDERIX_PACKAGE", "the current directory", "the
// system package", "beside the program", "installed".
std::string_view PackageSourceName(PackageSource source);

// A package file's faults are those of every result (text/error.h): NoSuchFile, NotRegular (a
// directory, a named pipe, a device: never waited on), CannotOpen, CannotRead, OutOfMemory
// (the file's bytes or its structure did not fit in the memory left) and Invalid (not a
// package: Offset and Message say where and why).
using PackageFault = ErrorKind;

struct PackageFile {
  std::string Path;  // the file opened
  PackageFault Fault = PackageFault::None;
  // The fault in words: "no such file", "not a regular file", "cannot be opened", "cannot be
  // read", "out of memory", or for an invalid package "invalid package: OFFSET: MESSAGE".
  std::string Problem;
  int64_t Offset = 0;     // Invalid: the byte offset of the first fault
  std::string Message;    // Invalid: what was expected there
  uint64_t Size = 0;      // the file's size in bytes, when it could be read
  LoadedPackage Package;  // Ok when Fault is None
};

// Opens the package file at path: its RIFF header and the length it declares are checked against
// the file's size before the rest is read, so that a file which is no package (a large one
// included) is refused after its first 12 bytes, and no more than the declared chunk is ever
// held in memory. records as for LoadPackage. The result is that of LoadPackage on the
// whole file.
PackageFile OpenPackageFile(const std::string& path, InfoRecords records);

}  // namespace polderix
