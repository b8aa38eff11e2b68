// Everything the tool shows: the console operations and the fixed texts.
#pragma once

#include <string>
#include <string_view>

#include "package/encoder.h"

namespace polderix {

inline constexpr int ProgressWidth = 60;
inline constexpr std::string_view BannerLine =
    "Polderix - Vesk's defs packager v1.12 - made by the Polderix developers";
inline constexpr std::string_view HomePage = "https://polderix.example.org/defs/";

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
void ShowDefinition(const std::string& fileName, const DefinitionNotes& notes);
// Writes out what is buffered. Output is buffered; on a console the progress field is written
// out at most every ProgressInterval, and everything before a key wait and at the end of the
// run.
void FlushConsole();
// When memory ran out where the run could not turn it into a result: writes out what is
// buffered, then "* Error: Out of memory" on a line of its own, allocating nothing.
void ShowOutOfMemory();
// On a console, writes out what is buffered (the run has to wait for its next definition);
// elsewhere nothing.
void FlushIfConsole();
inline constexpr int ProgressIntervalMs = 20;

// Tests: while a capture is set, every byte goes to *sink instead of standard output, the
// console counts as not being a terminal, and WaitKey returns at once but is counted.
void SetConsoleCapture(std::string* sink);
int WaitKeyCount();

}  // namespace polderix
