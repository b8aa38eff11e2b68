// The C interface of include/polderix.h on the identify library: handles that own a loaded
// package and its index, candidate lists and explanations. Nothing thrown inside gets out:
// every entry point turns a failure into a result and the thread's error text.
#include "polderix.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "identify/extension.h"
#include "identify/file.h"
#include "identify/identify.h"
#include "identify/index.h"
#include "identify/package_file.h"
#include "package/format.h"
#include "package/loader.h"
#include "platform/parameters.h"
#include "platform/platform.h"
#include "text/program_texts.h"

struct polderix_package {
  polderix::LoadedPackage Loaded;
  polderix::IdentifyIndex Index;   // refers to Loaded: the handle never moves
  polderix::ExtensionIndex Names;  // likewise
};

struct polderix_candidates {
  const polderix_package* Package = nullptr;
  std::vector<polderix::Candidate> List;
  polderix::FallbackKind Fallback = polderix::FallbackKind::None;  // with no candidate
  std::string Warning;  // what the name says against the content; empty when nothing
};

struct polderix_explanation {
  polderix::Explanation E;
};

namespace polderix {
namespace {

struct LastError {
  std::string Text;
  int64_t Offset = -1;
  bool Failed = false;  // the text could not be stored: kOutOfMemory stands for it
};
constexpr const char* kOutOfMemory = "out of memory";

// Each thread's last error, made at its first failure and let go when the thread ends, under a
// key of the platform: an object of the thread's own would have its destructor registered on
// the thread, which allocates, and ends the process where memory has run out. A thread whose
// record could not be made holds kNoRecord: its last error is kOutOfMemory.
char noRecordMark;
void* const kNoRecord = &noRecordMark;

void ReleaseError(void* value) {
  if (value != kNoRecord) delete static_cast<LastError*>(value);
}

struct ErrorKey {
  bool Made = false;
  uint64_t Key = 0;
};

const ErrorKey& TheErrorKey() {
  static const ErrorKey key = [] {
    ErrorKey k;
    k.Made = MakeThreadKey(ReleaseError, k.Key);
    return k;
  }();
  return key;
}

// Where the system gives no thread key, one record serves every thread.
LastError sharedError;

// The calling thread's record; null when it has none (kNoRecord: none could be made).
void* ThreadErrorValue() {
  const ErrorKey& key = TheErrorKey();
  return key.Made ? ThreadValue(key.Key) : &sharedError;
}

polderix_result Fail(polderix_result result, std::string_view text, int64_t offset = -1) {
  const ErrorKey& key = TheErrorKey();
  void* value = ThreadErrorValue();
  if (value == nullptr || value == kNoRecord) {
    value = new (std::nothrow) LastError;
    if (value == nullptr || !SetThreadValue(key.Key, value)) {
      delete static_cast<LastError*>(value);
      SetThreadValue(key.Key, kNoRecord);
      return result;
    }
  }
  LastError& e = *static_cast<LastError*>(value);
  e.Offset = offset;
  try {
    e.Text.assign(text);
    e.Failed = false;
  } catch (...) {
    e.Failed = true;
  }
  return result;
}

polderix_result OutOfMemory() {
  return Fail(POLDERIX_ERROR_MEMORY, kOutOfMemory);
}

polderix_result Internal() {
  return Fail(POLDERIX_ERROR_INTERNAL, "internal error");
}

// A file that could not be read: "NAME: problem" with the result that goes with it.
polderix_result FileFailure(const std::string& name, FileKind kind, ErrorKind fault,
                            const std::string& problem) {
  if (kind == FileKind::Directory) return Fail(POLDERIX_ERROR_FILE, name + ": not a regular file");
  if (fault == ErrorKind::OutOfMemory) return Fail(POLDERIX_ERROR_MEMORY, name + ": " + problem);
  return Fail(POLDERIX_ERROR_FILE, name + ": " + problem);
}

// Runs body, turning whatever it throws into a result.
template <typename Body>
polderix_result Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  } catch (...) {
    return Internal();
  }
}

polderix_text Text(const std::string& s) {
  return {s.c_str(), s.size()};
}
polderix_text TextOrAbsent(const std::string* s) {
  return s == nullptr ? polderix_text{nullptr, 0} : Text(*s);
}

constexpr polderix_text kEmptyText = {"", 0};

polderix_result CheckScanLimit(int64_t scanLimit) {
  if (scanLimit < 0) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "invalid scan limit " + std::to_string(scanLimit) + ": it cannot be negative");
  }
  return POLDERIX_OK;
}

// The definition index counts from 1 up to the package's number of definitions.
polderix_result CheckIndex(const polderix_package* package, int32_t index) {
  const size_t n = package->Loaded.Definitions.size();
  if (index < 1 || static_cast<size_t>(index) > n) {
    return Fail(POLDERIX_ERROR_ARGUMENT, "no definition " + std::to_string(index) +
                                             ": the package holds " + std::to_string(n));
  }
  return POLDERIX_OK;
}

// A handle for a loaded package; name (a path, or "package" for bytes) starts the error text.
polderix_result Open(std::unique_ptr<polderix_package> package, const Result& loaded,
                     const std::string& name, polderix_package** out) {
  // A package the memory left cannot hold is no invalid one.
  if (loaded.OutOfMemory()) return Fail(POLDERIX_ERROR_MEMORY, name + ": out of memory");
  if (!loaded) {
    return Fail(
        POLDERIX_ERROR_INVALID_PACKAGE,
        name + ": invalid package: " + std::to_string(loaded.Offset) + ": " + loaded.Message,
        loaded.Offset);
  }
  const Result indexed = BuildIndex(package->Loaded, package->Index);
  if (!indexed) {
    return Fail(POLDERIX_ERROR_MEMORY, name + ": " + indexed.Message);
  }
  package->Names = BuildExtensionIndex(package->Loaded);
  *out = package.release();
  return POLDERIX_OK;
}

// The caller's bytes; an empty buffer (data perhaps NULL) as an empty text that points
// somewhere, as the matcher's memcpy needs even for no bytes.
std::string_view Bytes(const void* data, size_t size) {
  return size == 0 ? std::string_view("", 0)
                   : std::string_view(static_cast<const char*>(data), size);
}

// Set by the build: the package built on the machine, and the one installed with the library
// (empty where there is none).
#ifndef POLDERIX_SYSTEM_PACKAGE
#define POLDERIX_SYSTEM_PACKAGE ""
#endif
#ifndef POLDERIX_INSTALLED_PACKAGE
#define POLDERIX_INSTALLED_PACKAGE ""
#endif

// The package files at paths, opened and joined into one handle.
polderix_result OpenFiles(const std::vector<std::string>& paths, polderix_package** out) {
  std::unique_ptr<polderix_package> opened(new (std::nothrow) polderix_package);
  if (!opened) return OutOfMemory();
  std::vector<LoadedPackage> parts;
  for (const std::string& name : paths) {
    PackageFile file = OpenPackageFile(name, InfoRecords::All);
    switch (file.Fault) {
      case PackageFault::None:
        break;
      case PackageFault::Invalid: {
        Result invalid;
        invalid.Fail(ErrorKind::Invalid, std::move(file.Message), file.Offset);
        return Open(std::move(opened), invalid, name, out);
      }
      case PackageFault::OutOfMemory:
        return Fail(POLDERIX_ERROR_MEMORY, name + ": " + file.Problem);
      default:
        return Fail(POLDERIX_ERROR_FILE, name + ": " + file.Problem);
    }
    parts.push_back(std::move(file.Package));
  }
  const Result joined = JoinPackages(parts, opened->Loaded);
  if (joined.OutOfMemory()) return OutOfMemory();
  if (!joined) return Fail(POLDERIX_ERROR_INVALID_PACKAGE, joined.Message);
  return Open(std::move(opened), joined, paths.front(), out);
}

// The name's part of a result: extension candidates when nothing matched by content, or the
// warning of a mismatch.
void TakeName(const polderix_package* package, const char* name, polderix_candidates& result) {
  if (name == nullptr) return;
  RankByName(package->Names, name, result.Fallback, result.List, result.Warning);
}

polderix_result MakeCandidates(const polderix_package* package, std::string_view head,
                               const char* name, int64_t scanLimit, polderix_candidates** out) {
  std::unique_ptr<polderix_candidates> result(new (std::nothrow) polderix_candidates);
  if (!result) return OutOfMemory();
  result->Package = package;
  result->List = Identify(package->Index, head, scanLimit);
  if (result->List.empty()) result->Fallback = FallbackOf(head, head.size());
  TakeName(package, name, *result);
  *out = result.release();
  return POLDERIX_OK;
}

polderix_result IdentifyBuffer(const polderix_package* package, const void* data, size_t size,
                               const char* name, int64_t scanLimit,
                               polderix_candidates** candidates, const char* function) {
  if (candidates != nullptr) *candidates = nullptr;
  if (package == nullptr || candidates == nullptr || (data == nullptr && size != 0)) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                std::string(function) +
                    ": package and candidates must not be NULL, nor data when size is not 0");
  }
  return Guarded([&] {
    if (const polderix_result r = CheckScanLimit(scanLimit); r != POLDERIX_OK) return r;
    return MakeCandidates(package, Bytes(data, size), name, scanLimit, candidates);
  });
}

polderix_result IdentifyPath(const polderix_package* package, const char* path, const char* name,
                             int64_t scanLimit, polderix_candidates** candidates,
                             const char* function) {
  if (candidates != nullptr) *candidates = nullptr;
  if (package == nullptr || path == nullptr || candidates == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                std::string(function) + ": package, path and candidates must not be NULL");
  }
  return Guarded([&] {
    if (const polderix_result r = CheckScanLimit(scanLimit); r != POLDERIX_OK) return r;
    const std::string shown(path);
    std::unique_ptr<polderix_candidates> result(new (std::nothrow) polderix_candidates);
    if (!result) return OutOfMemory();
    FileRoom room;
    FileIdentification f = IdentifyFile(package->Index, shown, scanLimit, room);
    if (f.Kind != FileKind::Regular) return FileFailure(shown, f.Kind, f.Fault, f.Problem);
    result->Package = package;
    result->List = std::move(f.Candidates);
    result->Fallback = f.Fallback;
    TakeName(package, name, *result);
    *candidates = result.release();
    return POLDERIX_OK;
  });
}

}  // namespace
}  // namespace polderix

using namespace polderix;

extern "C" {

const char* polderix_version(void) {
  return polderix::Version.data();  // a literal: ends in a zero byte
}

const char* polderix_last_error(void) {
  void* value = ThreadErrorValue();
  if (value == nullptr) return "";
  if (value == kNoRecord) return kOutOfMemory;
  const LastError& e = *static_cast<const LastError*>(value);
  return e.Failed ? kOutOfMemory : e.Text.c_str();
}

int64_t polderix_last_error_offset(void) {
  void* value = ThreadErrorValue();
  if (value == nullptr || value == kNoRecord) return -1;
  return static_cast<const LastError*>(value)->Offset;
}

const char* polderix_result_text(polderix_result result) {
  switch (result) {
    case POLDERIX_OK:
      return "ok";
    case POLDERIX_ERROR_ARGUMENT:
      return "invalid argument";
    case POLDERIX_ERROR_FILE:
      return "file error";
    case POLDERIX_ERROR_INVALID_PACKAGE:
      return "invalid package";
    case POLDERIX_ERROR_MEMORY:
      return "out of memory";
    case POLDERIX_ERROR_NOT_FOUND:
      return "not found";
    case POLDERIX_ERROR_INTERNAL:
      return "internal error";
  }
  return "unknown result";
}

polderix_result polderix_open_file(const char* path, polderix_package** package) {
  if (package != nullptr) *package = nullptr;
  if (path == nullptr || package == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT, "polderix_open_file: path and package must not be NULL");
  }
  return Guarded([&] { return OpenFiles({std::string(path)}, package); });
}

polderix_result polderix_open_files(const char* const* paths, size_t count,
                                    polderix_package** package) {
  if (package != nullptr) *package = nullptr;
  if (paths == nullptr || count == 0 || package == nullptr ||
      std::find(paths, paths + count, nullptr) != paths + count) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_open_files: paths (at least one, none NULL) and package must not be "
                "NULL");
  }
  return Guarded(
      [&] { return OpenFiles(std::vector<std::string>(paths, paths + count), package); });
}

polderix_result polderix_open_default(polderix_package** package) {
  if (package != nullptr) *package = nullptr;
  if (package == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT, "polderix_open_default: package must not be NULL");
  }
  return Guarded([&] {
    std::string home = EnvironmentValue("HOME");
#if defined(_WIN32)
    if (home.empty()) home = EnvironmentValue("USERPROFILE");
#endif
    PackagePlaces places;
    places.Environment = EnvironmentValue("POLDERIX_PACKAGE");
    places.User = UserPackagePath(EnvironmentValue("XDG_DATA_HOME"), home);
    // The package beside the library (../share/polderix/ from its folder), as the programs
    // take the one beside them: found where the tree was moved after its install, and in the
    // build tree.
    places.Executable = ModulePath();
    places.System = POLDERIX_SYSTEM_PACKAGE;
    places.Installed = POLDERIX_INSTALLED_PACKAGE;
    std::vector<std::string> paths;
    for (PackageChoice& choice : ChoosePackages({}, places))
      paths.push_back(std::move(choice.Path));
    if (paths.empty()) {
      return Fail(POLDERIX_ERROR_FILE, "no package: neither the user's nor the system's " +
                                           std::string(PackageFileName) +
                                           " is there, nor one installed");
    }
    return OpenFiles(paths, package);
  });
}

polderix_result polderix_open_bytes(const void* data, size_t size, polderix_package** package) {
  if (package != nullptr) *package = nullptr;
  if (package == nullptr || (data == nullptr && size != 0)) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_open_bytes: package must not be NULL, nor data when size is not 0");
  }
  return Guarded([&] {
    std::unique_ptr<polderix_package> opened(new (std::nothrow) polderix_package);
    if (!opened) return OutOfMemory();
    const Result loaded = LoadPackage(Bytes(data, size), opened->Loaded);
    return Open(std::move(opened), loaded, "package", package);
  });
}

void polderix_close(polderix_package* package) {
  delete package;
}

polderix_result polderix_definition_count(const polderix_package* package, size_t* count) {
  if (package == nullptr || count == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_definition_count: package and count must not be NULL");
  }
  *count = package->Loaded.Definitions.size();
  return POLDERIX_OK;
}

polderix_result polderix_get_definition(const polderix_package* package, int32_t index,
                                        polderix_definition* definition) {
  if (package == nullptr || definition == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_get_definition: package and definition must not be NULL");
  }
  return Guarded([&] {
    const std::vector<LoadedDefinition>& defs = package->Loaded.Definitions;
    if (const polderix_result r = CheckIndex(package, index); r != POLDERIX_OK) return r;
    const LoadedDefinition& d = defs[static_cast<size_t>(index) - 1];
    polderix_definition out{};
    out.index = index;
    out.empty = d.Empty ? 1 : 0;
    const std::string* type = FindInfo(d, "TYPE");
    const std::string* ext = FindInfo(d, "EXT ");
    out.type = type == nullptr ? kEmptyText : Text(*type);
    out.ext = ext == nullptr ? kEmptyText : Text(*ext);
    out.mime = TextOrAbsent(FindInfo(d, "MIME"));
    out.name = TextOrAbsent(FindInfo(d, "NAME"));
    if (const std::string* tag = FindInfo(d, "TAG "); tag != nullptr) {
      out.has_tag = 1;
      out.tag = InfoNumber(*tag);
    }
    out.pattern_count = d.Patterns.size();
    out.string_count = d.Strings.size();
    *definition = out;
    return POLDERIX_OK;
  });
}

polderix_result polderix_find_definitions(const polderix_package* package, const char* which,
                                          int32_t* indexes, size_t capacity, size_t* count) {
  if (package == nullptr || which == nullptr || count == nullptr ||
      (indexes == nullptr && capacity != 0)) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_find_definitions: package, which and count must not be NULL, nor "
                "indexes when capacity is not 0");
  }
  return Guarded([&] {
    const std::vector<int32_t> found = FindDefinitions(package->Loaded, which);
    if (found.empty()) {
      return Fail(POLDERIX_ERROR_NOT_FOUND, "no definition is named '" + std::string(which) +
                                                "' (an index, a file name or a file type)");
    }
    std::copy_n(found.begin(), std::min(capacity, found.size()), indexes);
    *count = found.size();
    return POLDERIX_OK;
  });
}

polderix_result polderix_identify_buffer(const polderix_package* package, const void* data,
                                         size_t size, int64_t scan_limit,
                                         polderix_candidates** candidates) {
  return IdentifyBuffer(package, data, size, nullptr, scan_limit, candidates,
                        "polderix_identify_buffer");
}

polderix_result polderix_identify_buffer_named(const polderix_package* package, const void* data,
                                               size_t size, const char* name, int64_t scan_limit,
                                               polderix_candidates** candidates) {
  return IdentifyBuffer(package, data, size, name, scan_limit, candidates,
                        "polderix_identify_buffer_named");
}

polderix_result polderix_identify_file(const polderix_package* package, const char* path,
                                       int64_t scan_limit, polderix_candidates** candidates) {
  return IdentifyPath(package, path, path, scan_limit, candidates, "polderix_identify_file");
}

polderix_result polderix_identify_file_named(const polderix_package* package, const char* path,
                                             const char* name, int64_t scan_limit,
                                             polderix_candidates** candidates) {
  return IdentifyPath(package, path, name, scan_limit, candidates, "polderix_identify_file_named");
}

int polderix_candidate_basis(const polderix_candidates* candidates, size_t rank) {
  if (candidates == nullptr || rank >= candidates->List.size()) return -1;
  return candidates->List[rank].Basis == CandidateBasis::Extension ? POLDERIX_BASIS_EXTENSION
                                                                   : POLDERIX_BASIS_CONTENT;
}

polderix_text polderix_candidates_warning(const polderix_candidates* candidates) {
  if (candidates == nullptr || candidates->Warning.empty()) return {nullptr, 0};
  return Text(candidates->Warning);
}

polderix_text polderix_candidates_fallback(const polderix_candidates* candidates) {
  if (candidates == nullptr || !candidates->List.empty() ||
      candidates->Fallback == FallbackKind::None) {
    return {nullptr, 0};
  }
  const std::string_view mime = FallbackMime(candidates->Fallback);
  return {mime.data(), mime.size()};
}

size_t polderix_candidates_count(const polderix_candidates* candidates) {
  return candidates == nullptr ? 0 : candidates->List.size();
}

polderix_result polderix_get_candidate(const polderix_candidates* candidates, size_t rank,
                                       polderix_candidate* candidate) {
  if (candidates == nullptr || candidate == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_get_candidate: candidates and candidate must not be NULL");
  }
  return Guarded([&] {
    if (rank >= candidates->List.size()) {
      return Fail(POLDERIX_ERROR_ARGUMENT, "no candidate at rank " + std::to_string(rank) + ": " +
                                               std::to_string(candidates->List.size()) +
                                               " candidates");
    }
    const Candidate& c = candidates->List[rank];
    const LoadedDefinition& d =
        candidates->Package->Loaded.Definitions[static_cast<size_t>(c.Index) - 1];
    polderix_candidate out{};
    out.index = c.Index;
    out.evidence = c.Evidence;
    const std::string* type = FindInfo(d, "TYPE");
    const std::string* ext = FindInfo(d, "EXT ");
    out.type = type == nullptr ? kEmptyText : Text(*type);
    out.ext = ext == nullptr ? kEmptyText : Text(*ext);
    out.mime = TextOrAbsent(FindInfo(d, "MIME"));
    *candidate = out;
    return POLDERIX_OK;
  });
}

void polderix_candidates_free(polderix_candidates* candidates) {
  delete candidates;
}

polderix_result polderix_explain(const polderix_package* package, int32_t index, const void* data,
                                 size_t size, int64_t scan_limit,
                                 polderix_explanation** explanation) {
  if (explanation != nullptr) *explanation = nullptr;
  if (package == nullptr || explanation == nullptr || (data == nullptr && size != 0)) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_explain: package and explanation must not be NULL, nor data when size "
                "is not 0");
  }
  return Guarded([&] {
    if (const polderix_result r = CheckIndex(package, index); r != POLDERIX_OK) return r;
    if (const polderix_result r = CheckScanLimit(scan_limit); r != POLDERIX_OK) return r;
    std::unique_ptr<polderix_explanation> result(new (std::nothrow) polderix_explanation);
    if (!result) return OutOfMemory();
    result->E = Explain(package->Loaded, index, Bytes(data, size), scan_limit);
    *explanation = result.release();
    return POLDERIX_OK;
  });
}

polderix_result polderix_explain_file(const polderix_package* package, int32_t index,
                                      const char* path, int64_t scan_limit,
                                      polderix_explanation** explanation) {
  if (explanation != nullptr) *explanation = nullptr;
  if (package == nullptr || path == nullptr || explanation == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_explain_file: package, path and explanation must not be NULL");
  }
  return Guarded([&] {
    if (const polderix_result r = CheckIndex(package, index); r != POLDERIX_OK) return r;
    if (const polderix_result r = CheckScanLimit(scan_limit); r != POLDERIX_OK) return r;
    std::unique_ptr<polderix_explanation> result(new (std::nothrow) polderix_explanation);
    if (!result) return OutOfMemory();
    const std::string name(path);
    FileRoom room;
    FileExplanation f =
        ExplainFileAt(package->Loaded, {index}, nullptr, name, true, scan_limit, room);
    if (f.Kind != FileKind::Regular) return FileFailure(name, f.Kind, f.Fault, f.Problem);
    result->E = std::move(f.Explanations.front());
    *explanation = result.release();
    return POLDERIX_OK;
  });
}

polderix_result polderix_explanation_get_summary(const polderix_explanation* explanation,
                                                 polderix_explanation_summary* summary) {
  if (explanation == nullptr || summary == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_explanation_get_summary: explanation and summary must not be NULL");
  }
  const Explanation& e = explanation->E;
  polderix_explanation_summary out{};
  out.index = e.Index;
  out.empty = e.Empty ? 1 : 0;
  out.candidate = e.Candidate ? 1 : 0;
  out.evidence = e.Evidence;
  out.pattern_count = e.Patterns.size();
  out.string_count = e.Strings.size();
  *summary = out;
  return POLDERIX_OK;
}

polderix_result polderix_explanation_get_pattern(const polderix_explanation* explanation,
                                                 size_t number,
                                                 polderix_pattern_explanation* pattern) {
  if (explanation == nullptr || pattern == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_explanation_get_pattern: explanation and pattern must not be NULL");
  }
  return Guarded([&] {
    const std::vector<PatternExplanation>& all = explanation->E.Patterns;
    if (number >= all.size()) {
      return Fail(POLDERIX_ERROR_ARGUMENT, "no pattern " + std::to_string(number) + ": " +
                                               std::to_string(all.size()) + " patterns");
    }
    const PatternExplanation& p = all[number];
    polderix_pattern_explanation out{};
    out.position = p.Position;
    out.expected = Text(p.Expected);
    out.found = Text(p.Found);
    out.matched = p.Matched ? 1 : 0;
    *pattern = out;
    return POLDERIX_OK;
  });
}

polderix_result polderix_explanation_get_string(const polderix_explanation* explanation,
                                                size_t number,
                                                polderix_string_explanation* string) {
  if (explanation == nullptr || string == nullptr) {
    return Fail(POLDERIX_ERROR_ARGUMENT,
                "polderix_explanation_get_string: explanation and string must not be NULL");
  }
  return Guarded([&] {
    const std::vector<StringExplanation>& all = explanation->E.Strings;
    if (number >= all.size()) {
      return Fail(POLDERIX_ERROR_ARGUMENT, "no string " + std::to_string(number) + ": " +
                                               std::to_string(all.size()) + " strings");
    }
    const StringExplanation& s = all[number];
    polderix_string_explanation out{};
    out.text = Text(s.Text);
    out.offset = s.Offset;
    out.matched = s.Matched ? 1 : 0;
    *string = out;
    return POLDERIX_OK;
  });
}

void polderix_explanation_free(polderix_explanation* explanation) {
  delete explanation;
}

}  // extern "C"
