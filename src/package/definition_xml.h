// A definition file written from its parts: the elements the packer reads, in the packer's form
// (CR LF line ends, two blanks of indent a level), each text as the packer reads it back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/format.h"

namespace polderix {

struct DefinitionPatternXml {
  int64_t Position = 0;
  std::string Bytes;  // written as upper-case hexadecimal pairs; none written when empty
};

struct DefinitionXml {
  // A comment on the line after the XML declaration; none when empty.
  std::string Comment;
  // The text of each element of the field table that is written, by InfoField (an empty text
  // too, as an empty element); Name is never written (it is the file's name). Numbers (Tag,
  // FileNum) as their decimal text.
  std::array<std::optional<std::string>, InfoFieldCount> Info;
  std::vector<DefinitionPatternXml> Patterns;  // in the order given
  // As the package stores them: a zero byte is written as the apostrophe the packer turns into
  // one. An empty string is not written.
  std::vector<std::string> Strings;

  std::optional<std::string>& operator[](InfoField field) {
    return Info[static_cast<size_t>(field)];
  }
  const std::optional<std::string>& operator[](InfoField field) const {
    return Info[static_cast<size_t>(field)];
  }
};

// text as an element's text that the packer reads back as written: "<" and ">" (they would cut
// the text) as "(" and ")", tab, CR, LF and zero bytes as blanks, no blanks at the ends. An "&"
// stays: the packer decodes no entity, so "&amp;" would be read as five bytes.
std::string WritableText(std::string_view text);
// WritableText within what a text field holds: at most Field16Max bytes, a UTF-8 sequence never
// cut in two.
std::string FieldText(std::string_view text);

// The first bytes of text, at most max of them, not cutting a UTF-8 sequence in two.
std::string CutUtf8(std::string_view text, size_t max);

// The definition file: the XML declaration, the comment, then \Vesk with its Info (the
// ExtraInfo elements together where the first of them stands), General, FrontBlock and
// GlobalStrings, each but Info only when it has an element. Every Info text goes through FieldText;
// a string has its "<" ">" as "(" ")" and its tabs, CR and LF as blanks.
std::string WriteDefinitionXml(const DefinitionXml& definition);

}  // namespace polderix
