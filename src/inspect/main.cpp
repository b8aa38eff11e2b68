/*
 * Runs the inspect command through the shared program runner, keeping its output and error text in
 * strings that are written only once RunInspect has returned.
 */
#include <new>
#include <string>
#include <vector>

#include "inspect/inspect.h"
#include "shell/output.h"

int main(int argc, char** argv) {
  return polderix::RunProgram(
      polderix::InspectProgram, argc, argv,
      [](const std::vector<std::string>& parameters, const polderix::ProgramOutput& output) {
        std::string out;
        std::string err;
        int status = 2;
        bool noMemory = false;
        try {
          status = polderix::RunInspect(parameters, out, err);
        } catch (const std::bad_alloc&) {
          noMemory = true;
        }
        // Both buffers give their memory back before the throw, outside the handler, leaving more
        // for whoever reports it.
        if (noMemory) {
          // Where the program could not make a result of it: nothing but the one line.
          std::string().swap(out);
          std::string().swap(err);
          throw std::bad_alloc();
        }
        output.Out(out);
        output.Err(err);
        return status;
      });
}
