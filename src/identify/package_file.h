// Finding and opening a package file: the places a package is looked for, in their order, and
// the one way a package file is checked, read and loaded (the programs and the C library alike).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/loader.h"

namespace polderix {

// Where packages may be when the caller names none. Empty fields are passed over.
struct PackagePlaces {
  std::string Environment;  // the value of POLDERIX_PACKAGE, empty when unset or empty
  std::string User;         // the user's package (UserPackagePath), empty when unknown
  std::string Executable;   // the program's own path, empty when unknown
  std::string System;       // the package built on this machine (/var/lib/polderix/veskdefs.vsk)
  std::string Installed;    // the package the install put in share/polderix/
};

// Where a chosen package came from, in the order of the search.
enum class PackageSource { Named, Environment, User, System, BesideProgram, Installed };

struct PackageChoice {
  std::string Path;
  PackageSource Source = PackageSource::Named;
};

// What separates the packages of POLDERIX_PACKAGE: ':' as in the search paths of the system,
// ';' on Windows (where ':' follows a drive letter).
#if defined(_WIN32)
inline constexpr char PackageListSeparator = ';';
#else
inline constexpr char PackageListSeparator = ':';
#endif

// The packages of a list such as POLDERIX_PACKAGE holds, in order; empty parts are passed over.
std::vector<std::string> SplitPackageList(std::string_view list);

// The user's package: $XDG_DATA_HOME/polderix/veskdefs.vsk when XDG_DATA_HOME is an absolute
// path, else ~/.local/share/polderix/veskdefs.vsk from home when that is an absolute path; empty
// when neither is known.
std::string UserPackagePath(std::string_view xdgDataHome, std::string_view home);

// The packages to use, in the order they rank (of two definitions with equal evidence, the one
// of the earlier package comes first). Those named (-p, in the order given) are taken as they
// are; else those of POLDERIX_PACKAGE, whether or not there is a file; else the user's package
// and the system package, each where there is anything at all (a directory there is chosen,
// and refused when opened), the user's first; else the first of
// ../share/polderix/veskdefs.vsk from the program's folder and the installed package that is
// there. The current directory is never looked at. Empty when no place holds anything.
std::vector<PackageChoice> ChoosePackages(const std::vector<std::string>& named,
                                          const PackagePlaces& places);

// How the source is named to the user: "-p", "POLDERIX_PACKAGE", "the user's package", "the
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
  LoadedPackage Package;  // loaded when Fault is None
};

// Opens the package file at path: its RIFF header and the length it declares are checked against
// the file's size before the rest is read, so that a file which is no package (a large one
// included) is refused after its first 12 bytes, and no more than the declared chunk is ever
// held in memory. records as for LoadPackage. The result is that of LoadPackage on the
// whole file.
PackageFile OpenPackageFile(const std::string& path, InfoRecords records);

// Several loaded packages ranked as one: the definitions of each in turn, in one list, so
// that definition k of the second package is number n + k of the whole, n the number of the
// first package's definitions. The parts are emptied into joined. The result fails
// (OutOfMemory, or Invalid when there are more definitions than a 32-bit index numbers) with no
// definitions joined.
Result JoinPackages(std::vector<LoadedPackage>& parts, LoadedPackage& joined);

}  // namespace polderix
