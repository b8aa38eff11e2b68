// Names as the programs show them: one line each in every text form and message, and text that
// an XML document can always hold.
#pragma once

#include <string>
#include <string_view>

namespace polderix {

// A name for the text forms and the messages, one line whatever it holds, appended to out: every
// control byte (below 0x20, and 0x7F) as a backslash and three octal digits (a line feed as
// \012, an escape as \033), every other byte as it is, as file(1) shows names.
void AppendEscapedName(std::string& out, std::string_view name);
std::string EscapedName(std::string_view name);
// The same for a message, where a name longer than any the system takes is cut short ("...").
std::string MessageName(std::string_view name);

// The length of the leading run of bytes that are no control byte, eight at a time.
size_t PlainRun(std::string_view bytes);

// Text for an XML attribute value or character data: the five markup characters, tab, LF and CR
// as references; every byte an XML document may not hold (another control byte, a byte that is
// not part of valid UTF-8, and each byte of U+FFFE and U+FFFF) as \xNN, two upper-case
// hexadecimal digits.
std::string XmlText(std::string_view bytes);

}  // namespace polderix
