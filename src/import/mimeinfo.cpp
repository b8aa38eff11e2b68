#include "import/mimeinfo.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace polderix {

namespace {

// expat hands over names of elements and attributes in a namespace as URI, this byte, local
// name; names in no namespace as they stand.
constexpr char kSeparator = '\x01';
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

enum class Element { Ignored, Root, Type, Comment, Glob, Magic, Match, Other };

struct ParseState {
  XML_Parser Parser = nullptr;
  MimeDatabase* Database = nullptr;
  std::string Error;
  int64_t ErrorOffset = 0;    // where the parser stood when Error was found
  std::vector<Element> Open;  // the elements open around the parser's position
  int IgnoredDepth = 0;       // > 0 inside an element whose content means nothing here
  MimeType Current;
  bool InType = false;
  bool DeleteGlobs = false;
  bool DeleteMagic = false;
  std::string Untranslated;  // the comment without xml:lang
  bool HasUntranslated = false;
  std::string English;  // the comment with xml:lang "en"
  bool HasEnglish = false;
  std::string CommentText;
  bool CommentTextCut = false;
  std::string CommentLang;
  bool UntranslatedCut = false;
  bool EnglishCut = false;
  size_t Kept = 0;  // matches kept of the current type, its earlier documents included
  MimeMagic Magic;
  std::vector<MimeMatch> Matches;  // the <match> elements open, outermost first
};

// The local name when name lies in the MIME-info namespace, else empty.
std::string_view LocalName(const XML_Char* name) {
  const std::string_view n(name);
  const size_t cut = n.find(kSeparator);
  if (cut == std::string_view::npos || n.substr(0, cut) != MimeInfoNamespace) return {};
  return n.substr(cut + 1);
}

// The value of the attribute in no namespace called name, or of xml:lang for "xml:lang".
const XML_Char* Attribute(const XML_Char** attributes, std::string_view name) {
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string_view a(attributes[i]);
    const size_t cut = a.find(kSeparator);
    if (cut == std::string_view::npos) {
      if (a == name) return attributes[i + 1];
    } else if (name == "xml:lang" && a.substr(0, cut) == kXmlNamespace &&
               a.substr(cut + 1) == "lang") {
      return attributes[i + 1];
    }
  }
  return nullptr;
}

// An attribute's value as it is kept: its first MimeTextKeep + 1 bytes.
std::string Kept(const XML_Char* value) {
  if (value == nullptr) return {};
  size_t n = 0;
  while (n <= MimeTextKeep && value[n] != '\0') ++n;
  return std::string(value, n);
}

std::string AttributeText(const XML_Char** attributes, std::string_view name) {
  return Kept(Attribute(attributes, name));
}

// The byte of the document where the parser stands (0 before it read any).
int64_t ParserOffset(XML_Parser parser) {
  return std::max<int64_t>(0, static_cast<int64_t>(XML_GetCurrentByteIndex(parser)));
}

void Fail(ParseState& s, std::string message) {
  if (s.Error.empty()) {
    s.Error = std::move(message);
    s.ErrorOffset = ParserOffset(s.Parser);
  }
  XML_StopParser(s.Parser, XML_FALSE);
}

// Runs of blanks (spaces, tabs, line ends) become one space; none at either end.
std::string CollapseBlanks(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

int ReadPriority(const XML_Char* text) {
  if (text == nullptr) return 50;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 100) return 50;
  return static_cast<int>(v);
}

size_t MatchCount(const MimeType& type) {
  size_t n = 0;
  std::vector<const MimeMatch*> todo;
  for (const MimeMagic& magic : type.Magic) {
    for (const MimeMatch& m : magic.Matches) todo.push_back(&m);
  }
  while (!todo.empty()) {
    const MimeMatch* m = todo.back();
    todo.pop_back();
    ++n;
    for (const MimeMatch& c : m->Children) todo.push_back(&c);
  }
  return n;
}

void MergeType(ParseState& s) {
  MimeType& t = s.Current;
  t.Comment = s.HasUntranslated ? s.Untranslated : s.HasEnglish ? s.English : std::string();
  t.CommentCut = s.HasUntranslated ? s.UntranslatedCut : s.HasEnglish && s.EnglishCut;
  auto [it, fresh] = s.Database->Types.try_emplace(t.Name);
  MimeType& into = it->second;
  if (fresh) {
    into = std::move(t);
    return;
  }
  if (into.Comment.empty()) {
    into.Comment = std::move(t.Comment);
    into.CommentCut = t.CommentCut;
  }
  into.MatchesLeftOut += t.MatchesLeftOut;
  if (s.DeleteGlobs) into.Globs.clear();
  if (s.DeleteMagic) into.Magic.clear();
  for (std::string& g : t.Globs) into.Globs.push_back(std::move(g));
  for (MimeMagic& m : t.Magic) into.Magic.push_back(std::move(m));
  for (std::string& a : t.Aliases) into.Aliases.push_back(std::move(a));
  for (std::string& p : t.SubClassOf) into.SubClassOf.push_back(std::move(p));
  for (std::string& n : t.RootNamespaces) into.RootNamespaces.push_back(std::move(n));
  for (std::string& n : t.RootLocalNames) into.RootLocalNames.push_back(std::move(n));
}

void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  ParseState& s = *static_cast<ParseState*>(data);
  if (s.IgnoredDepth > 0) {
    ++s.IgnoredDepth;
    return;
  }
  const std::string_view local = LocalName(name);
  const Element parent = s.Open.empty() ? Element::Ignored : s.Open.back();
  Element kind = Element::Ignored;
  if (s.Open.empty()) {
    if (local != "mime-info") {
      Fail(s, "the root element is not mime-info of the MIME-info namespace");
      return;
    }
    kind = Element::Root;
  } else if (parent == Element::Root && local == "mime-type") {
    const XML_Char* type = Attribute(attributes, "type");
    if (type == nullptr || *type == '\0') {
      Fail(s, "line " + std::to_string(XML_GetCurrentLineNumber(s.Parser)) +
                  ": mime-type without a type attribute");
      return;
    }
    s.Current = MimeType();
    s.Current.Name = Kept(type);
    // The matches a type kept from earlier documents count against its limit.
    s.Kept = 0;
    if (const auto it = s.Database->Types.find(s.Current.Name); it != s.Database->Types.end()) {
      s.Kept = it->second.MatchesLeftOut > 0 ? TypeMatchLimit : MatchCount(it->second);
    }
    s.InType = true;
    s.DeleteGlobs = s.DeleteMagic = s.HasUntranslated = s.HasEnglish = false;
    kind = Element::Type;
  } else if (parent == Element::Type) {
    if (local == "comment") {
      s.CommentText.clear();
      s.CommentTextCut = false;
      s.CommentLang = AttributeText(attributes, "xml:lang");
      kind = Element::Comment;
    } else if (local == "glob") {
      const XML_Char* pattern = Attribute(attributes, "pattern");
      if (pattern != nullptr) s.Current.Globs.push_back(Kept(pattern));
      kind = Element::Other;
    } else if (local == "magic") {
      s.Magic = MimeMagic();
      s.Magic.Priority = ReadPriority(Attribute(attributes, "priority"));
      kind = Element::Magic;
    } else if (local == "alias" || local == "sub-class-of") {
      const XML_Char* type = Attribute(attributes, "type");
      if (type != nullptr) {
        (local == "alias" ? s.Current.Aliases : s.Current.SubClassOf).push_back(Kept(type));
      }
      kind = Element::Other;
    } else if (local == "root-XML") {
      const XML_Char* ns = Attribute(attributes, "namespaceURI");
      if (ns != nullptr && *ns != '\0') {
        s.Current.RootNamespaces.push_back(Kept(ns));
        s.Current.RootLocalNames.push_back(AttributeText(attributes, "localName"));
      }
      kind = Element::Other;
    } else if (local == "glob-deleteall") {
      s.DeleteGlobs = true;
      kind = Element::Other;
    } else if (local == "magic-deleteall") {
      s.DeleteMagic = true;
      kind = Element::Other;
    }
  } else if ((parent == Element::Magic || parent == Element::Match) && local == "match") {
    // Past the limits the match and all within it are left out, in one pass over them.
    if (s.Matches.size() >= MatchDepthLimit) {
      s.Matches.back().TooDeep = true;
      s.IgnoredDepth = 1;
      return;
    }
    if (s.Kept >= TypeMatchLimit) {
      ++s.Current.MatchesLeftOut;
      s.IgnoredDepth = 1;
      return;
    }
    ++s.Kept;
    MimeMatch m;
    m.Type = AttributeText(attributes, "type");
    m.Value = AttributeText(attributes, "value");
    m.Offset = AttributeText(attributes, "offset");
    m.Mask = AttributeText(attributes, "mask");
    s.Matches.push_back(std::move(m));
    kind = Element::Match;
  }
  if (kind == Element::Ignored) {
    s.IgnoredDepth = 1;
    return;
  }
  s.Open.push_back(kind);
}

void XMLCALL EndElement(void* data, const XML_Char*) {
  ParseState& s = *static_cast<ParseState*>(data);
  if (s.IgnoredDepth > 0) {
    --s.IgnoredDepth;
    return;
  }
  if (s.Open.empty()) return;
  const Element kind = s.Open.back();
  s.Open.pop_back();
  switch (kind) {
    case Element::Type:
      MergeType(s);
      s.InType = false;
      break;
    case Element::Comment: {
      std::string text = CollapseBlanks(s.CommentText);
      if (s.CommentLang.empty() && !s.HasUntranslated) {
        s.Untranslated = std::move(text);
        s.UntranslatedCut = s.CommentTextCut;
        s.HasUntranslated = true;
      } else if (s.CommentLang == "en" && !s.HasEnglish) {
        s.English = std::move(text);
        s.EnglishCut = s.CommentTextCut;
        s.HasEnglish = true;
      }
      s.CommentText.clear();
      break;
    }
    case Element::Magic:
      s.Current.Magic.push_back(std::move(s.Magic));
      break;
    case Element::Match: {
      MimeMatch m = std::move(s.Matches.back());
      s.Matches.pop_back();
      if (s.Matches.empty()) {
        s.Magic.Matches.push_back(std::move(m));
      } else {
        s.Matches.back().Children.push_back(std::move(m));
      }
      break;
    }
    default:
      break;
  }
}

void XMLCALL CharacterData(void* data, const XML_Char* text, int length) {
  ParseState& s = *static_cast<ParseState*>(data);
  if (s.IgnoredDepth == 0 && !s.Open.empty() && s.Open.back() == Element::Comment) {
    const size_t room = 4 * MimeTextKeep - std::min(s.CommentText.size(), 4 * MimeTextKeep);
    const auto n = static_cast<size_t>(length);
    if (n > room) s.CommentTextCut = true;
    s.CommentText.append(text, std::min(n, room));
  }
}

}  // namespace

Result ParseMimeInfo(std::string_view xml, MimeDatabase& database) {
  Result parsed;
  ParseState s;
  s.Database = &database;
  s.Parser = XML_ParserCreateNS(nullptr, kSeparator);
  if (s.Parser == nullptr) {
    parsed.Fail(ErrorKind::OutOfMemory, "out of memory");
    return parsed;
  }
  XML_SetUserData(s.Parser, &s);
  XML_SetElementHandler(s.Parser, StartElement, EndElement);
  XML_SetCharacterDataHandler(s.Parser, CharacterData);
  XML_SetParamEntityParsing(s.Parser, XML_PARAM_ENTITY_PARSING_NEVER);
  // XML_Parse takes an int: the document goes in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  bool ok = true;
  size_t at = 0;
  do {
    const size_t n = std::min(kPiece, xml.size() - at);
    const bool last = at + n == xml.size();
    if (XML_Parse(s.Parser, xml.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      ok = false;
      break;
    }
    at += n;
  } while (at < xml.size());
  if (!ok) {
    if (s.Error.empty()) {
      s.Error = "line " + std::to_string(XML_GetCurrentLineNumber(s.Parser)) + ": " +
                XML_ErrorString(XML_GetErrorCode(s.Parser));
      s.ErrorOffset = ParserOffset(s.Parser);
    }
    parsed.Fail(ErrorKind::Invalid, std::move(s.Error), s.ErrorOffset);
  }
  XML_ParserFree(s.Parser);
  return parsed;
}

}  // namespace polderix
