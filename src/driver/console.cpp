#include "driver/console.h"

#include <chrono>

#include "platform/platform.h"
#include "text/text.h"

namespace polderix {

namespace {

// Output is collected here and written in large pieces; on a console it is written out
// wherever the user must see it at once.
std::string pending;
std::string* capture = nullptr;
int waitKeys = 0;
int consoleState = -1;  // -1: not asked yet
bool lineEnded = true;  // the last byte written out ended a line

constexpr size_t kFlushSize = 64 * 1024;

using Clock = std::chrono::steady_clock;
Clock::time_point lastWrite;  // when pending output last went to the console

bool IsConsole() {
  if (capture != nullptr) return false;
  if (consoleState < 0) consoleState = StdoutIsConsole() ? 1 : 0;
  return consoleState == 1;
}

void Emit(std::string_view bytes) {
  if (capture != nullptr) {
    capture->append(bytes);
    return;
  }
  pending.append(bytes);
  if (pending.size() >= kFlushSize) FlushConsole();
}

}  // namespace

void FlushConsole() {
  if (pending.empty()) return;
  lineEnded = pending.back() == '\n';
  WriteStdout(pending.data(), pending.size());
  pending.clear();
  if (consoleState == 1) lastWrite = Clock::now();
}

void ShowOutOfMemory() {
  if (capture != nullptr) SetConsoleCapture(nullptr);
  FlushConsole();
  static constexpr std::string_view kLine = "\r\n* Error: Out of memory\r\n";
  const std::string_view line = lineEnded ? kLine.substr(2) : kLine;
  WriteStdout(line.data(), line.size());
  lineEnded = true;
}

void FlushIfConsole() {
  if (IsConsole()) FlushConsole();
}

void PrintLine(std::string_view text) {
  Emit(text);
  Emit("\r\n");
}

void PrintText(std::string_view text) {
  Emit(text);
}

void BlankLine() {
  Emit("\r\n");
}

void ToLineStart() {
  if (IsConsole()) Emit("\r");
}

void ShowBanner() {
  BlankLine();
  PrintLine(BannerLine);
}

void ShowUsage() {
  BlankLine();
  PrintLine("Usage: Polderix [-s] [-?]");
  BlankLine();
  PrintLine("Where: -s         Strip unnecessary info (comments, URLs, etc.)");
  PrintLine("       -?         This help!");
}

void ShowProgress(std::string_view name) {
  ToLineStart();
  if (name.size() >= static_cast<size_t>(ProgressWidth)) {
    Emit(name.substr(0, ProgressWidth));
  } else {
    Emit(name);
    static const std::string blanks(ProgressWidth, ' ');
    Emit(std::string_view(blanks).substr(0, ProgressWidth - name.size()));
  }
  if (IsConsole() && Clock::now() - lastWrite >= std::chrono::milliseconds(ProgressIntervalMs)) {
    FlushConsole();
  }
}

void ClearProgress() {
  ToLineStart();
  PrintText(Spaces(ProgressWidth));
  ToLineStart();
}

void WaitKey() {
  if (capture != nullptr) {
    ++waitKeys;
    return;
  }
  FlushConsole();
  WaitForKeyPress();
}

void ShowDefinition(const std::string& fileName, const DefinitionNotes& notes) {
  if (notes.LineStart) ToLineStart();
  if (notes.Unparsable) PrintLine("* Warn: Unable to parse file " + fileName);
  if (notes.HasProgress) ShowProgress(notes.Progress);
  for (const std::string& line : notes.Warnings) PrintLine(line);
  if (notes.KeyWait) WaitKey();
  if (notes.TooLarge) PrintLine("* Warn: Field too large in " + fileName);
}

void SetConsoleCapture(std::string* sink) {
  if (sink != nullptr) FlushConsole();
  capture = sink;
  waitKeys = 0;
}

int WaitKeyCount() {
  return waitKeys;
}

}  // namespace polderix
