/*
 * Runs a program's body with its writes to standard output checked, and decides whether and how an
 * output file is written. The first failure of standard output is kept in two variables of the
 * process; from then on Out drops its text and RunProgram returns 2. RunInputs gathers the
 * identities of the files read, and the refusal functions compare an output with them, so the
 * inputs must be added before a refusal is asked for.
 */
#include "shell/output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/parameters.h"
#include "shell/names.h"

namespace polderix {

namespace {

// The first failure of standard output: its error number, once set never changed.
int outError = 0;
// Atomic, so Broken can be polled while another thread writes. outError is a plain int, set before
// this flag and read only once the run is over.
std::atomic<bool> outBroken{false};

// Relies on the caller having set errno to 0 before the checked call, or an old error would be
// given as the reason. A failure that sets no errno counts as EIO.
void Failed(bool bad) {
  if (bad && !outBroken) {
    outError = errno != 0 ? errno : EIO;
    outBroken = true;
  }
}

}  // namespace

int RunProgram(std::string_view program, int argc, char** argv,
               const std::function<int(const std::vector<std::string>&, const ProgramOutput&)>& run,
               int noMemoryStatus) {
  PrepareProcess();
  UseBinaryStandardStreams();
  outError = 0;
  outBroken = false;
  ProgramOutput output;
  // Identify writes from one thread at a time, under its own order: no lock is needed here.
  output.Out = [](std::string_view text) {
    if (outBroken) return;
    errno = 0;
    Failed(std::fwrite(text.data(), 1, text.size(), stdout) != text.size());
  };
  output.Err = [](std::string_view text) {
    errno = 0;
    // Flushed first, so that both streams show their text in the order written when they lead to
    // the same place.
    if (!outBroken) Failed(std::fflush(stdout) != 0);
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  output.Broken = [] { return outBroken.load(); };
  int status = 2;
  bool noMemory = false;
  try {
    status = run(ProgramParameters(argc, argv), output);
  } catch (const std::bad_alloc&) {
    noMemory = true;
  }
  if (noMemory) {
    // Nothing allocated: the line is made of its two pieces.
    errno = 0;
    if (!outBroken) Failed(std::fflush(stdout) != 0);
    std::fwrite(program.data(), 1, program.size(), stderr);
    std::fputs(": out of memory\n", stderr);
    status = noMemoryStatus;
  }
  errno = 0;
  // ferror also catches a failure that an earlier write left on the stream, where a flush with
  // nothing left to write would succeed.
  if (!outBroken) Failed(std::fflush(stdout) != 0 || std::ferror(stdout) != 0);
  errno = 0;
  // Some file systems report a failed write only at the close, so this result counts too.
  if (!outBroken) Failed(std::fclose(stdout) != 0);
  if (outBroken) {
    const std::string line = std::string(program) + ": " + WithReason("write error", outError);
    std::fputs((line + "\n").c_str(), stderr);
    // Replaces the run's own status, and noMemoryStatus as well.
    return 2;
  }
  return status;
}

std::string FileMessage(std::string_view program, std::string_view name, std::string_view problem) {
  std::string line(program);
  line += ": ";
  line += MessageName(name);
  line += ": ";
  line += problem;
  line += '\n';
  return line;
}

std::string WithReason(std::string_view what, int error) {
  return std::string(what) + ": " + SystemReason(error != 0 ? error : EIO);
}

void RunInputs::Add(const std::string& name) {
  Add(name, IdentityOf(name));
}

void RunInputs::Add(const std::string& name, const FileIdentity& id) {
  // Files and Names stay parallel: both grow here or neither does, and Holding uses one index for
  // both.
  if (!id.Known) return;
  Files.push_back(id);
  Names.push_back(name);
}

const std::string* RunInputs::Holding(const FileIdentity& target) const {
  for (size_t i = 0; i < Files.size(); ++i) {
    if (SameFile(Files[i], target)) return &Names[i];
  }
  return nullptr;
}

std::string OutputRefusal(std::string_view program, const std::string& path,
                          const RunInputs& inputs) {
  const FileIdentity target = IdentityOf(path);
  if (target.Directory) return FileMessage(program, path, "is a directory");
  // A device read and written (a terminal) is no file of the run's.
  if (!target.Regular) return {};
  if (const std::string* input = inputs.Holding(target); input != nullptr) {
    // For output "./a" and input "a" the message says "is also an input (as a): not written".
    return FileMessage(program, path,
                       *input == path
                           ? std::string("is also an input: not written")
                           : "is also an input (as " + MessageName(*input) + "): not written");
  }
  return {};
}

std::string FolderOutputRefusal(std::string_view program, const std::string& path,
                                const RunInputs& inputs) {
  const FileIdentity target = IdentityOf(path);
  // Asked before the other tests, so a link is refused whatever it leads to. A name where nothing
  // stands passes both tests here.
  if (target.Link) return FileMessage(program, path, "is a symbolic link: not written");
  if (target.Exists && !target.Regular && !target.Directory) {
    return FileMessage(program, path, "is not a regular file: not written");
  }
  return OutputRefusal(program, path, inputs);
}

std::string StandardOutputRefusal(std::string_view program, const RunInputs& inputs) {
  const FileIdentity out = StreamIdentity(1);
  if (!out.Regular) return {};
  if (const std::string* input = inputs.Holding(out); input != nullptr) {
    return FileMessage(program, *input, "is also standard output: not read");
  }
  return {};
}

bool WriteOutputFile(std::string_view program, const std::string& path, std::string_view bytes,
                     const ProgramOutput& output) {
  const FileIdentity target = IdentityOf(path);
  for (const int stream : {1, 2}) {
    // The target is already open as one of the program's own streams. Replacing it would leave the
    // stream on the old file, so the bytes go through the stream, in order with its other text. A
    // failure of standard output is then reported by RunProgram, not by this result.
    if (target.Exists && SameFile(target, StreamIdentity(stream))) {
      (stream == 1 ? output.Out : output.Err)(bytes);
      return true;
    }
  }
  WrittenFile written;
  if (target.Directory) {
    written.Error = EISDIR;
  } else if (!target.Exists || target.Regular) {
    written = ReplaceKeepingOwner(path, bytes);
  } else {
    written = WriteInto(path, bytes);
  }
  if (written.Error == 0) return true;
  // Judged by what stood there before the attempt, since the attempt itself may have changed it.
  const bool made = !target.Exists;
  output.Err(FileMessage(program, path,
                         WithReason(made ? "cannot be made" : "cannot be written", written.Error)));
  return false;
}

}  // namespace polderix
