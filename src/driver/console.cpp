#include "driver/console.h"

#include "platform/platform.h"
#include "text/text.h"

namespace polderix {

namespace {

constexpr size_t kFlushSize = 64 * 1024;

}  // namespace

bool Console::IsConsole() {
  if (capture_ != nullptr) return false;
  if (consoleState_ < 0) consoleState_ = StdoutIsConsole() ? 1 : 0;
  return consoleState_ == 1;
}

void Console::Emit(std::string_view bytes) {
  if (capture_ != nullptr) {
    capture_->append(bytes);
    return;
  }
  pending_.append(bytes);
  if (pending_.size() >= kFlushSize) Flush();
}

void Console::Flush() {
  if (pending_.empty()) return;
  lineEnded_ = pending_.back() == '\n';
  WriteStdout(pending_.data(), pending_.size());
  pending_.clear();
  if (consoleState_ == 1) lastWrite_ = Clock::now();
}

void Console::ShowOutOfMemory() {
  static constexpr std::string_view kLine = "\r\n* Error: Out of memory\r\n";
  // (A capture has no pending bytes: the line goes to standard output all the same.)
  Flush();
  const std::string_view line = lineEnded_ ? kLine.substr(2) : kLine;
  WriteStdout(line.data(), line.size());
  lineEnded_ = true;
}

void Console::FlushIfConsole() {
  if (IsConsole()) Flush();
}

void Console::PrintLine(std::string_view text) {
  Emit(text);
  Emit("\r\n");
}

void Console::PrintText(std::string_view text) {
  Emit(text);
}

void Console::BlankLine() {
  Emit("\r\n");
}

void Console::ToLineStart() {
  if (IsConsole()) Emit("\r");
}

void Console::ShowBanner() {
  BlankLine();
  PrintLine(BannerLine);
}

void Console::ShowUsage() {
  BlankLine();
  PrintLine("Usage: Polderix [-s] [-?]");
  BlankLine();
  PrintLine("Where: -s         Strip unnecessary info (comments, URLs, etc.)");
  PrintLine("       -?         This help!");
}

void Console::ShowProgress(std::string_view name) {
  ToLineStart();
  if (name.size() >= static_cast<size_t>(ProgressWidth)) {
    Emit(name.substr(0, ProgressWidth));
  } else {
    Emit(name);
    static const std::string blanks(ProgressWidth, ' ');
    Emit(std::string_view(blanks).substr(0, ProgressWidth - name.size()));
  }
  if (IsConsole() && Clock::now() - lastWrite_ >= std::chrono::milliseconds(ProgressIntervalMs)) {
    Flush();
  }
}

void Console::ClearProgress() {
  ToLineStart();
  PrintText(Spaces(ProgressWidth));
  ToLineStart();
}

void Console::WaitKey() {
  if (capture_ != nullptr) {
    ++keyWaits_;
    return;
  }
  Flush();
  WaitForKeyPress();
}

void Console::ShowDefinition(std::string_view fileName, const DefinitionNotes& notes) {
  if (notes.LineStart) ToLineStart();
  if (notes.Unparsable) PrintLine("* Warn: Unable to parse file " + std::string(fileName));
  if (!notes.NoDefinition.empty()) PrintLine(notes.NoDefinition);
  if (notes.HasProgress) ShowProgress(notes.Progress);
  for (const std::string& line : notes.Warnings) PrintLine(line);
  if (notes.KeyWait) WaitKey();
  if (notes.TooLarge) PrintLine("* Warn: Field too large in " + std::string(fileName));
}

}  // namespace polderix
