// Everything the tool shows: the console operations and the fixed texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "package/encoder.h"

namespace polderix {

inline constexpr int ProgressWidth = 60;
inline constexpr std::string_view BannerLine =
    "Polderix - Vesk's defs packager v1.12 - made by the Polderix developers";
inline constexpr std::string_view HomePage = "https://polderix.example.org/defs/";

inline constexpr int ProgressIntervalMs = 20;

// Everything the run shows goes through one Console, which the run is given. Output is
// buffered; on a console the progress field is written out at most every ProgressIntervalMs,
// and everything before a key wait and at the end of the run.
class Console {
 public:
  // Standard output, a terminal or not (asked once, when it first matters).
  Console() = default;
  // Every byte into capture instead of standard output; it counts as no terminal, and a key
  // wait returns at once and is counted (KeyWaits).
  explicit Console(std::string& capture) : capture_(&capture) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void PrintLine(std::string_view text);  // text, then CR LF
  void PrintText(std::string_view text);  // text, no line end
  void BlankLine();                       // CR LF alone
  void ToLineStart();                     // column 1, console only
  void ShowBanner();
  void ShowUsage();
  void ShowProgress(std::string_view name);  // exactly 60 bytes from column 1
  void ClearProgress();
  void WaitKey();  // flushes pending output first
  // Everything the run shows for one definition, the key wait included.
  void ShowDefinition(std::string_view fileName, const DefinitionNotes& notes);
  // Writes out what is buffered.
  void Flush();
  // When memory ran out where the run could not turn it into a result: writes out what is
  // buffered, then "* Error: Out of memory" on a line of its own, allocating nothing.
  void ShowOutOfMemory();
  // On a console, writes out what is buffered (the run has to wait for its next definition);
  // elsewhere nothing.
  void FlushIfConsole();
  // The key waits of a console with a capture.
  int KeyWaits() const { return keyWaits_; }

 private:
  using Clock = std::chrono::steady_clock;
  bool IsConsole();
  void Emit(std::string_view bytes);

  std::string pending_;  // collected, written in large pieces
  std::string* capture_ = nullptr;
  int keyWaits_ = 0;
  int consoleState_ = -1;        // -1: not asked yet; then 1 for a terminal, 0 otherwise
  bool lineEnded_ = true;        // the last byte written out ended a line
  Clock::time_point lastWrite_;  // when pending output last went to the terminal
};

}  // namespace polderix
