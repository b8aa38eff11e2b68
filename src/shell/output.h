// What every program but the packer shares around its run: standard output with every write
// checked, its output files, and the words of its messages.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_file.h"

namespace polderix {

// Where a program's text goes: standard output and standard error, in the order written.
// Broken, when given, says that standard output failed: the run then stops what only makes more
// output (the shell reports the failure when the program ends).
struct ProgramOutput {
  std::function<void(std::string_view)> Out;
  std::function<void(std::string_view)> Err;
  std::function<bool()> Broken;
};

// A program's whole run on the process's standard streams: run is given the parameters and
// the output. Every write and the final flush and close of standard output are checked; after
// the first that fails nothing more is written there, and the run ends with "PROGRAM: write
// error: REASON" and exit status 2. Where memory runs out beyond what the run makes a result of,
// one fixed line "PROGRAM: out of memory" and exit status noMemoryStatus.
int RunProgram(std::string_view program, int argc, char** argv,
               const std::function<int(const std::vector<std::string>&, const ProgramOutput&)>& run,
               int noMemoryStatus = 2);

// "PROGRAM: NAME: PROBLEM\n", the name escaped (names.h).
std::string FileMessage(std::string_view program, std::string_view name, std::string_view problem);
// "WHAT: REASON", REASON the system's words for error.
std::string WithReason(std::string_view what, int error);

// The files a run reads, by identity, so that no output is one of them. A name that cannot be
// looked at is left out: it is not read either.
struct RunInputs {
  std::vector<FileIdentity> Files;
  std::vector<std::string> Names;
  void Add(const std::string& name);
  // The same for a file whose identity is known already.
  void Add(const std::string& name, const FileIdentity& id);
  // The name of the input that is the same file as target, or nullptr.
  const std::string* Holding(const FileIdentity& target) const;
};

// Checks an output file named before anything is read: the message of the refusal (an output
// that is one of the inputs, or a directory), empty when it may be written.
std::string OutputRefusal(std::string_view program, const std::string& path,
                          const RunInputs& inputs);
// The same for a file whose name the program chooses inside a folder the user named: it is
// also refused when it stands there as a symbolic link, or as anything but a regular file (a
// named pipe, a device), which only a file of the user's own could be.
std::string FolderOutputRefusal(std::string_view program, const std::string& path,
                                const RunInputs& inputs);
// Checks standard output likewise when it is a regular file.
std::string StandardOutputRefusal(std::string_view program, const RunInputs& inputs);

// Writes a program's output file: a regular file or a name where nothing is replaced safely
// (ReplaceKeepingOwner: the mode, and the owner and group where the system allows); what is
// not a regular file (a device, a named pipe, a link to one) is written straight into, as a
// shell's ">" would, and never replaced; the program's own standard output (/dev/stdout, a link
// to /proc/self/fd/1) through output.Out. False after the message "PROGRAM: NAME: cannot be
// made: REASON" (nothing was there) or "cannot be written: REASON".
bool WriteOutputFile(std::string_view program, const std::string& path, std::string_view bytes,
                     const ProgramOutput& output);

}  // namespace polderix
