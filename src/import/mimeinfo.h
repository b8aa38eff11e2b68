// MIME-info XML (the shared MIME database's source files) as plain structs: what the import
// needs of each type, parsed with expat.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace polderix {

// The namespace every element of a MIME-info document belongs to.
inline constexpr std::string_view MimeInfoNamespace =
    "http://www.freedesktop.org/standards/shared-mime-info";

// One <match>, its attributes as the XML gives them (entities and character references
// decoded, the value's own backslash escapes not yet), and the matches nested in it.
struct MimeMatch {
  std::string Type;
  std::string Value;
  std::string Offset;
  std::string Mask;  // empty when there is none
  std::vector<MimeMatch> Children;
};

// One <magic>: its priority (50 when not given) and its top matches, any of which suffices.
struct MimeMagic {
  int Priority = 50;
  std::vector<MimeMatch> Matches;
};

struct MimeType {
  std::string Name;     // the type attribute, "image/png"
  std::string Comment;  // the English comment (the one without xml:lang, else xml:lang "en")
  std::vector<std::string> Globs;  // glob patterns in document order
  std::vector<MimeMagic> Magic;
  std::vector<std::string> Aliases;
  std::vector<std::string> SubClassOf;
  // The namespaces of the root elements of XML documents of this type (root-XML), in order.
  std::vector<std::string> RootNamespaces;
};

// The types of every document parsed into it, by name. A type that several documents
// describe is merged: its first comment is kept; globs, magic, aliases and parents are
// appended, except that <glob-deleteall/> and <magic-deleteall/> drop what earlier documents
// gave.
struct MimeDatabase {
  std::map<std::string, MimeType> Types;
};

// Parses one MIME-info document into database. Not Ok when the bytes are not well-formed XML or
// not such a document: Invalid, Offset the byte where the parser stood, Message what is wrong
// ("line 3: not well-formed (invalid token)", "the root element is not mime-info of the
// MIME-info namespace"); database then holds what the document gave up to the fault. Not Ok
// as OutOfMemory when no parser could be had. External entities are never loaded. A function
// of its arguments alone.
Result ParseMimeInfo(std::string_view xml, MimeDatabase& database);

}  // namespace polderix
