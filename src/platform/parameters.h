// The program's parameters as the process receives them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace polderix {

// The program's parameters (not its own name) as byte strings, in order: on every system the
// bytes the program receives.
std::vector<std::string> ProgramParameters(int argc, char** argv);

// The stack of every thread a program starts (its own first thread keeps the system's).
inline constexpr size_t ThreadStackSize = size_t{1} << 20;

// What every program does first: a write past a file-size limit then fails (EFBIG), as any
// failed write does, instead of ending the process (SIGXFSZ is ignored where there is one);
// the threads it starts have stacks of ThreadStackSize, and under a limit on address space
// they take their memory from one pool, so that what they reserve ahead does not use it up
// (with glibc).
void PrepareProcess();

// For the programs that are ordinary Unix tools: standard input, output and error pass their
// bytes as they are (on Windows no CR is added before an LF, none is taken away); elsewhere
// there is nothing to do.
void UseBinaryStandardStreams();

// The value of the environment variable name; empty when it is not set.
std::string EnvironmentValue(const char* name);

}  // namespace polderix
