// MIME-info XML (the shared MIME database's source files) as plain structs: what the import
// needs of each type, parsed with expat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace polderix {

// The namespace every element of a MIME-info document belongs to.
inline constexpr std::string_view MimeInfoNamespace =
    "http://www.freedesktop.org/standards/shared-mime-info";

// What a document keeps of its texts, whatever entities make of them: an attribute (a type's
// name, a match's value, a glob) is kept as its first MimeTextKeep + 1 bytes, so that a longer
// one is known by its size alone; a comment as its first 4 * MimeTextKeep bytes, and marked cut.
inline constexpr size_t MimeTextKeep = 65536;
// Matches nested deeper than this are not kept: the match at this depth is marked TooDeep.
inline constexpr size_t MatchDepthLimit = 32;
// The matches kept for one type (over all its documents): later ones are counted, not kept.
inline constexpr size_t TypeMatchLimit = 4096;

// One <match>, its attributes as the XML gives them (entities and character references
// decoded, the value's own backslash escapes not yet), and the matches nested in it.
struct MimeMatch {
  std::string Type;
  std::string Value;
  std::string Offset;
  std::string Mask;  // empty when there is none
  std::vector<MimeMatch> Children;
  bool TooDeep = false;  // matches were nested in it, MatchDepthLimit deep: left out
};

// One <magic>: its priority (50 when not given) and its top matches, any of which suffices.
struct MimeMagic {
  int Priority = 50;
  std::vector<MimeMatch> Matches;
};

struct MimeType {
  std::string Name;         // the type attribute, "image/png"
  std::string Comment;      // the English comment (the one without xml:lang, else xml:lang "en")
  bool CommentCut = false;  // the comment was longer than what is kept of it
  std::vector<std::string> Globs;  // glob patterns in document order
  std::vector<MimeMagic> Magic;
  std::vector<std::string> Aliases;
  std::vector<std::string> SubClassOf;
  // The namespaces of the root elements of XML documents of this type (root-XML), in order.
  std::vector<std::string> RootNamespaces;
  std::vector<std::string> RootLocalNames;  // the local name of each, empty when not given
  int64_t MatchesLeftOut = 0;  // matches past TypeMatchLimit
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
