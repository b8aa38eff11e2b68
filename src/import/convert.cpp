#include "import/convert.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/definition_xml.h"
#include "package/encoder.h"
#include "text/text.h"

namespace polderix {

namespace {

// A string of a definition is sought within the first this many bytes of a file by default.
constexpr int64_t kScanLimit = 1048576;
// Offsets beyond this are not read as numbers at all.
constexpr int64_t kOffsetMax = int64_t{1} << 40;
// What a text of a definition (FileType, Ext, Mime, Rem) holds at most: its 16-bit length.
constexpr size_t kFieldMax = static_cast<size_t>(Field16Max);
// The paths of one type that are converted, and the definitions written for one type.
constexpr size_t kTypePathLimit = 256;
constexpr int32_t kTypeDefinitionLimit = 1024;
// The bytes of the definitions written for one type together: each copies the type's texts
// (a comment that entities made 64 KiB long, say), so that 1024 of them could fill a disk from a
// few bytes of document. The largest type of the shared database writes 71 KB.
constexpr size_t kTypeBytesLimit = size_t{1} << 20;
// A text of the document that a note shows is cut to its first this many bytes.
constexpr size_t kShownBytes = 100;
// The part of a file name that comes from the type is cut to this many bytes.
constexpr size_t kNameBaseMax = 100;

// A mask byte other than 00 and FF admits several bytes of the file: the match then becomes
// one variant of its value per admitted byte (of all such bytes together), at most this many
// before the expansion limit decides.
constexpr int64_t kVariantsMax = 4096;
// Of an offset range wider than the expansion limit, at most this many first starts are
// expanded (where real files put the bytes: %PDF- at 0 of 0:1024), as an approximation.
constexpr int64_t kFirstStarts = 4;
// Only for magic of at least this priority: below it the database marks its rules as guesses,
// strings that stand anywhere in a text (Perl's "use strict", which JavaScript begins with).
constexpr int kFirstStartsPriority = 50;
// Strings found anywhere only for magic of at least this priority.
constexpr int kLoosePriority = 50;

// One match as bytes: the value at every start from Start to End, each byte compared only
// where Care holds 1 (its mask byte is not 00, or there is no mask). Bytes is the value with
// its mask applied; Variants every value the mask admits (Bytes alone without a partial mask).
struct Decoded {
  int64_t Start = 0;
  int64_t End = 0;
  std::string Bytes;
  std::string Care;
  std::string OffsetText;
  std::vector<std::string> Variants;
  std::string MaskNote;  // how a partial mask was expanded; empty without one
};

// Bytes of the document as a note shows them: quoted, the first kShownBytes of a longer text
// and its size, so that a report stays short whatever entities made of an attribute.
std::string Shown(std::string_view bytes) {
  if (bytes.size() <= kShownBytes) return QuotedBytes(bytes, Escape::AllButPrintable);
  return QuotedBytes(bytes.substr(0, kShownBytes), Escape::AllButPrintable) + "... (" +
         std::to_string(bytes.size()) + " bytes)";
}

bool ParseUnsigned(std::string_view text, int64_t& value) {
  return ParseDigits(text, 15, value) && value <= kOffsetMax;
}

// A number as C writes it: decimal, 0x and hex digits, or 0 and octal digits; a minus sign
// before it stands for the two's complement.
bool ParseCNumber(std::string_view text, bool& negative, unsigned long long& value) {
  negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(copy.c_str(), &end, 0);
  return errno == 0 && end == copy.c_str() + copy.size();
}

// value as width bytes in the given order; false when it does not fit.
bool NumberBytes(std::string_view text, int width, bool big, std::string& out) {
  bool negative = false;
  unsigned long long v = 0;
  if (!ParseCNumber(text, negative, v)) return false;
  const int bits = width * 8;
  const unsigned long long max = (1ull << bits) - 1;
  if (negative) {
    if (v > (1ull << (bits - 1))) return false;
    v = (~v + 1) & max;
  } else if (v > max) {
    return false;
  }
  out.assign(static_cast<size_t>(width), '\0');
  for (int k = 0; k < width; ++k) {
    const char byte = static_cast<char>((v >> (8 * k)) & 0xFF);
    out[static_cast<size_t>(big ? width - 1 - k : k)] = byte;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexBytes(std::string_view text, std::string& out) {
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  text.remove_prefix(2);
  if (text.empty() || text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// The match as bytes, or false and why the path cannot be written.
bool DecodeMatch(const MimeMatch& m, Decoded& d, std::string& why) {
  for (const std::string* text : {&m.Type, &m.Value, &m.Offset, &m.Mask}) {
    if (text->size() > MimeTextKeep) {
      why = "an attribute of more than " + std::to_string(MimeTextKeep) + " bytes";
      return false;
    }
  }
  d.OffsetText = m.Offset;
  const size_t colon = m.Offset.find(':');
  if (colon == std::string::npos) {
    if (!ParseUnsigned(m.Offset, d.Start)) {
      why = "offset " + Shown(m.Offset) + " is not a number";
      return false;
    }
    d.End = d.Start;
  } else if (!ParseUnsigned(std::string_view(m.Offset).substr(0, colon), d.Start) ||
             !ParseUnsigned(std::string_view(m.Offset).substr(colon + 1), d.End) ||
             d.End < d.Start) {
    why = "offset " + Shown(m.Offset) + " is not a range";
    return false;
  }
  int width = 0;
  bool big = false;
  if (m.Type == "string") {
    d.Bytes = UnescapeMatchValue(m.Value);
    if (d.Bytes.empty()) {
      why = "empty string value";
      return false;
    }
  } else {
    if (m.Type == "byte") {
      width = 1;
    } else if (m.Type == "big16" || m.Type == "little16" || m.Type == "host16") {
      width = 2;
    } else if (m.Type == "big32" || m.Type == "little32" || m.Type == "host32") {
      width = 4;
    } else {
      why = "match type " + Shown(m.Type) + " is not supported";
      return false;
    }
    // host16 and host32 take the byte order of the hosts that run nearly every desktop:
    // little-endian.
    big = m.Type.starts_with("big");
    if (!NumberBytes(m.Value, width, big, d.Bytes)) {
      why = "value " + Shown(m.Value) + " does not fit " + m.Type;
      return false;
    }
  }
  d.Care.assign(d.Bytes.size(), '\1');
  if (!m.Mask.empty()) {
    std::string mask;
    const bool ok = width == 0 ? HexBytes(m.Mask, mask) : NumberBytes(m.Mask, width, big, mask);
    if (!ok || mask.size() != d.Bytes.size()) {
      why = "mask " + Shown(m.Mask) + " does not fit the value";
      return false;
    }
    // The bytes of a partial mask, and how many values they admit together.
    std::vector<size_t> partial;
    int64_t admitted = 1;
    for (size_t i = 0; i < mask.size(); ++i) {
      const auto b = static_cast<unsigned char>(mask[i]);
      d.Care[i] = b == 0x00 ? '\0' : '\1';
      d.Bytes[i] = static_cast<char>(static_cast<unsigned char>(d.Bytes[i]) & b);
      if (b == 0x00 || b == 0xFF) continue;
      partial.push_back(i);
      admitted *= int64_t{1} << (8 - std::popcount(b));
      if (admitted > kVariantsMax) {
        why = "mask " + Shown(m.Mask) + " admits more than " + std::to_string(kVariantsMax) +
              " values";
        return false;
      }
    }
    if (!partial.empty()) {
      // Every combination of the admitted bytes, counted through like the digits of a number:
      // each digit the free bits of its byte (those under a 0 of the mask), lowest first.
      std::vector<unsigned> at(partial.size(), 0);
      for (;;) {
        std::string v = d.Bytes;
        for (size_t j = 0; j < partial.size(); ++j) {
          v[partial[j]] = static_cast<char>(static_cast<unsigned char>(v[partial[j]]) | at[j]);
        }
        d.Variants.push_back(std::move(v));
        size_t k = 0;
        for (; k < partial.size(); ++k) {
          const unsigned b = static_cast<unsigned char>(mask[partial[k]]);
          const unsigned next = ((at[k] | b) + 1) & ~b & 0xFFu;
          if (next != 0) {
            at[k] = next;
            break;
          }
          at[k] = 0;
        }
        if (k == partial.size()) break;
      }
      d.MaskNote = "mask " + Shown(m.Mask) + " as " + std::to_string(d.Variants.size()) + " values";
      return true;
    }
  }
  d.Variants.push_back(d.Bytes);
  return true;
}

// One past the last byte the match compares, counted from its start; 0 when it compares none.
int64_t CaredLength(const Decoded& d) {
  const size_t last = d.Care.find_last_of('\1');
  return last == std::string::npos ? 0 : static_cast<int64_t>(last) + 1;
}

// Bytes a definition's string cannot carry as they are: the reader cuts at < and >, turns a
// tab into a space, deletes CR LF and keeps entities undecoded; the packer makes an
// apostrophe a zero byte (so a zero byte is written as an apostrophe).
bool StringCannotHold(char c) {
  return c == '<' || c == '>' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '&';
}

// The longest run of compared bytes that a string can hold, without blanks at its ends
// (which the reader would trim).
std::string LongestStringPiece(const Decoded& d) {
  std::string best;
  std::string run;
  const auto close = [&] {
    size_t b = 0;
    size_t e = run.size();
    while (b < e && run[b] == ' ') ++b;
    while (e > b && run[e - 1] == ' ') --e;
    if (e - b > best.size()) best = run.substr(b, e - b);
    run.clear();
  };
  for (size_t i = 0; i < d.Bytes.size(); ++i) {
    if (d.Care[i] == '\0' || StringCannotHold(d.Bytes[i])) {
      close();
    } else {
      run.push_back(d.Bytes[i]);
    }
  }
  close();
  return best;
}

bool Distinctive(std::string_view s, int32_t minLength) {
  if (minLength <= 0 || static_cast<int64_t>(s.size()) < minLength) return false;
  const std::set<char> distinct(s.begin(), s.end());
  return distinct.size() >= 3;
}

bool HasLetters(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// What one path becomes: bytes at fixed positions, the matches whose starts are expanded,
// strings.
struct PathPlan {
  std::map<int64_t, char> Fixed;
  std::vector<Decoded> Ranged;
  std::vector<std::string> Strings;
  std::vector<std::string> Notes;  // the approximations
  std::string Skip;                // why the path cannot be written; empty when it can
  int64_t Layouts = 1;             // the combinations of Ranged, contradicting ones included
};

// Adds the compared bytes of d (its variant-th value) at start to the positions; false when
// one contradicts.
bool Place(std::map<int64_t, char>& at, const Decoded& d, int64_t start, size_t variant = 0) {
  const std::string& bytes = d.Variants[variant];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (d.Care[i] == '\0') continue;
    const auto [it, fresh] = at.emplace(start + static_cast<int64_t>(i), bytes[i]);
    if (!fresh && it->second != bytes[i]) return false;
  }
  return true;
}

// Whether the compared bytes of d (its first value) at start agree with those at fixed.
bool Agrees(const std::map<int64_t, char>& fixed, const Decoded& d, int64_t start) {
  const std::string& bytes = d.Variants[0];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (d.Care[i] == '\0') continue;
    const auto it = fixed.find(start + static_cast<int64_t>(i));
    if (it != fixed.end() && it->second != bytes[i]) return false;
  }
  return true;
}

// The number of layouts a match of the plan's Ranged stands for: its starts times its values.
int64_t Options(const Decoded& d) {
  return (d.End - d.Start + 1) * static_cast<int64_t>(d.Variants.size());
}

// Why a match that is not a pattern cannot be a string either.
std::string WhyNotPattern(const Decoded& d) {
  const int64_t length = CaredLength(d);
  if (d.Start + length > FrontBlockLimit) {
    return "bytes past " + std::to_string(FrontBlockLimit) + " (offset " + d.OffsetText + ", " +
           std::to_string(d.Bytes.size()) + " bytes)";
  }
  return "offset range " + d.OffsetText + " of " + std::to_string(d.End - d.Start + 1) + " starts";
}

PathPlan PlanPath(const std::vector<const MimeMatch*>& path, int priority,
                  const ImportLimits& limits) {
  PathPlan plan;
  int64_t combinations = 1;
  for (const MimeMatch* m : path) {
    Decoded d;
    if (!DecodeMatch(*m, d, plan.Skip)) return plan;
    const int64_t length = CaredLength(d);
    if (length == 0) continue;  // a mask of zeros: holds for every file
    const int64_t starts = d.End - d.Start + 1;
    const auto values = static_cast<int64_t>(d.Variants.size());
    if (starts == 1 && values == 1 && d.Start + length <= FrontBlockLimit) {
      if (!Place(plan.Fixed, d, d.Start)) {
        plan.Skip = "contradicting matches at offset " + d.OffsetText;
        return plan;
      }
      continue;
    }
    if (d.End + length <= FrontBlockLimit && starts * values <= limits.ExpandLimit &&
        combinations * starts * values <= limits.ExpandLimit) {
      combinations *= starts * values;
      if (starts > 1) {
        plan.Notes.push_back("offset " + d.OffsetText + " expanded to " + std::to_string(starts) +
                             " starts");
      }
      if (values > 1) plan.Notes.push_back("offset " + d.OffsetText + ": " + d.MaskNote);
      plan.Ranged.push_back(std::move(d));
      continue;
    }
    if (values > 1) {
      plan.Skip = d.MaskNote + " at offset " + d.OffsetText + ", past the expansion limit";
      return plan;
    }
    // A range too wide: a string where its bytes make a distinctive one, else its first starts.
    const std::string firstPiece = LongestStringPiece(d);
    if (starts > 1 && d.Start + length <= FrontBlockLimit && priority >= kFirstStartsPriority &&
        !(Distinctive(firstPiece, limits.MinString) && priority >= kLoosePriority) &&
        combinations * values <= limits.ExpandLimit) {
      // The first starts that agree with the fixed bytes before (a value at 0:256 within a
      // header at 0 stands after the header).
      const int64_t last = std::min(d.End, FrontBlockLimit - length);
      int64_t from = d.Start;
      while (from <= last && !Agrees(plan.Fixed, d, from)) ++from;
      if (from <= last) {
        const int64_t first =
            std::min({kFirstStarts, limits.ExpandLimit / (combinations * values), last - from + 1});
        plan.Notes.push_back("offset " + d.OffsetText + ": only " +
                             (from == d.Start
                                  ? "the first " + std::to_string(first)
                                  : std::to_string(first) + " from " + std::to_string(from)) +
                             " of " + std::to_string(starts) + " starts expanded");
        d.Start = from;
        d.End = from + first - 1;
        combinations *= first * values;
        plan.Ranged.push_back(std::move(d));
        continue;
      }
    }
    const std::string piece = LongestStringPiece(d);
    // Below the usual priority the database marks its rules as guesses; as a string found
    // anywhere such a rule would outrank the exact magic of another type, on bytes far from
    // where the database looks (Perl's "use warnings" at byte 73,355 of a gettext catalog,
    // 12 bytes against the catalog's 4 at 0).
    if (!Distinctive(piece, limits.MinString) || priority < kLoosePriority) {
      plan.Skip = WhyNotPattern(d);
      if (limits.MinString > 0 && priority < kLoosePriority &&
          Distinctive(piece, limits.MinString)) {
        plan.Skip += ", the string " + Shown(piece) + " not found anywhere below priority " +
                     std::to_string(kLoosePriority);
      } else if (limits.MinString > 0) {
        plan.Skip += piece.empty() ? ", no string" : ", the string " + Shown(piece) + " too weak";
      }
      return plan;
    }
    std::string note = "offset " + d.OffsetText + ": the string " + Shown(piece) + " anywhere";
    if (piece.size() < d.Bytes.size()) {
      note +=
          " (" + std::to_string(piece.size()) + " of " + std::to_string(d.Bytes.size()) + " bytes)";
    }
    if (HasLetters(piece)) note += ", letters in either case";
    if (d.End + static_cast<int64_t>(d.Bytes.size()) > kScanLimit) {
      note += ", not seen past " + std::to_string(kScanLimit) + " bytes";
    }
    plan.Notes.push_back(std::move(note));
    if (std::find(plan.Strings.begin(), plan.Strings.end(), piece) == plan.Strings.end()) {
      plan.Strings.push_back(piece);
    }
  }
  plan.Layouts = combinations;
  return plan;
}

// Text of the database as a definition's text: WritableText, and "&" as "+", so that the file
// stays XML (the packer would read an entity as written).
std::string ImportText(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '&', '+');
  return WritableText(out);
}

// The extension of the first glob "*.EXT" whose EXT has no wildcard, in upper case.
std::string FirstExtension(const MimeType& type) {
  for (const std::string& glob : type.Globs) {
    if (!glob.starts_with("*.") || glob.size() < 3) continue;
    const std::string_view ext = std::string_view(glob).substr(2);
    if (ext.find_first_of("*?[]") != std::string_view::npos) continue;
    const std::string text = ImportText(ext);
    if (!text.empty()) return UpperAscii(text);
  }
  return {};
}

// The type as part of a file name: letters, digits, . + - kept, / as _, every other byte as
// = and two hex digits; no two types give the same.
std::string TypeFileName(std::string_view type) {
  std::string out;
  for (const char c : type) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '.' ||
        b == '+' || b == '-') {
      out.push_back(c);
    } else if (b == '/') {
      out.push_back('_');
    } else {
      out.push_back('=');
      out.push_back(HexDigits[b >> 4]);
      out.push_back(HexDigits[b & 15]);
    }
  }
  return out;
}

// A definition's Rem: the text as ImportText makes it, within what the field holds.
std::string RemText(std::string_view text) {
  std::string rem = ImportText(text);
  if (rem.size() > kFieldMax) rem = CutUtf8(rem, kFieldMax - 4) + " ...";
  return rem;
}

std::string DefinitionText(const std::string& mime, const std::string& comment,
                           const std::string& ext, int priority, const std::string& rem,
                           const std::map<int64_t, char>& bytes,
                           const std::vector<std::string>& strings) {
  DefinitionXml xml;
  xml.Comment = std::string(DefinitionComment);
  xml[InfoField::Type] = comment;
  if (!ext.empty()) xml[InfoField::Ext] = ext;
  xml[InfoField::Mime] = mime;
  xml[InfoField::Tag] = std::to_string(priority);
  xml[InfoField::Rem] = rem;
  // Each run of consecutive positions is one pattern.
  for (auto it = bytes.begin(); it != bytes.end();) {
    DefinitionPatternXml pattern;
    pattern.Position = it->first;
    int64_t next = it->first;
    while (it != bytes.end() && it->first == next) {
      pattern.Bytes.push_back(it->second);
      ++it;
      ++next;
    }
    xml.Patterns.push_back(std::move(pattern));
  }
  xml.Strings = strings;
  return WriteDefinitionXml(xml);
}

constexpr std::string_view kXmlDeclaration = "<?xml";
// The priority written for a root-XML definition (the database gives none): its default.
constexpr int kRootXmlPriority = 50;

struct MagicPath {
  int Priority = 50;
  std::vector<const MimeMatch*> Matches;
};

// Every path from the top match m to a leaf, in document order, onto paths; past limit paths
// they are only counted. Depth first with a stack of its own (a parent and its next child),
// whatever the depth.
void CollectPaths(const MimeMatch& m, int priority, size_t limit, std::vector<MagicPath>& paths,
                  size_t& count) {
  std::vector<std::pair<const MimeMatch*, size_t>> open = {{&m, 0}};
  while (!open.empty()) {
    auto& [match, next] = open.back();
    if (match->Children.empty()) {
      if (++count <= limit) {
        MagicPath path{priority, {}};
        for (const auto& [on, child] : open) path.Matches.push_back(on);
        paths.push_back(std::move(path));
      }
      open.pop_back();
    } else if (next < match->Children.size()) {
      const MimeMatch* child = &match->Children[next++];
      open.emplace_back(child, 0);
    } else {
      open.pop_back();
    }
  }
}

// The type's name as the report shows it: cut when very long.
std::string ShownName(const std::string& name) {
  constexpr size_t kShown = 200;
  if (name.size() <= kShown) return name;
  return CutUtf8(name, kShown) + "... (" +
         (name.size() > MimeTextKeep ? "more than " + std::to_string(MimeTextKeep)
                                     : std::to_string(name.size())) +
         " bytes)";
}

// The part of the file names of a type that comes from it: its name as TypeFileName gives it,
// cut to kNameBaseMax bytes, and made unique among the types before it also when the case of
// letters is not told apart (image/PNG and image/png): "~2", "~3" and so on added. The names
// of two types then differ in more than the case of letters, as every name after this part
// holds "-" and digits alone.
std::string UniqueBase(const std::string& type, std::set<std::string>& taken, bool& changed) {
  std::string base = TypeFileName(type);
  changed = false;
  if (base.size() > kNameBaseMax) {
    base.resize(kNameBaseMax);
    changed = true;
  }
  std::string unique = base;
  for (int n = 2; !taken.insert(UpperAscii(unique)).second; ++n) {
    unique = base + "~" + std::to_string(n);
    changed = true;
  }
  return unique;
}

void ConvertType(const MimeType& type, const ImportLimits& limits, std::set<std::string>& bases,
                 ImportResult& result) {
  TypeReport report;
  report.Type = ShownName(type.Name);
  std::vector<MagicPath> paths;
  size_t pathCount = 0;
  for (const MimeMagic& magic : type.Magic) {
    for (const MimeMatch& m : magic.Matches) {
      CollectPaths(m, magic.Priority, kTypePathLimit, paths, pathCount);
    }
  }
  report.HasMagic = pathCount > 0;
  const std::string mime = ImportText(type.Name);
  // A name of blanks alone leaves a definition without its Mime and FileType (the reader trims
  // blanks), which packs empty.
  if (mime.size() > kFieldMax || mime.empty()) {
    report.Notes.push_back(mime.empty() ? std::string("a type name of blanks alone")
                                        : "a type name of " +
                                              (type.Name.size() > MimeTextKeep
                                                   ? "more than " + std::to_string(MimeTextKeep)
                                                   : std::to_string(type.Name.size())) +
                                              " bytes, more than a definition's Mime holds (" +
                                              std::to_string(kFieldMax) + ")");
    report.Status = ImportStatus::Skipped;
    ++result.Skipped;
    result.Types.push_back(std::move(report));
    return;
  }
  if (type.MatchesLeftOut > 0) {
    report.Notes.push_back(std::to_string(type.MatchesLeftOut) + " matches past the first " +
                           std::to_string(TypeMatchLimit) + " of the type left out");
  }
  std::string comment = ImportText(type.Comment);
  if (comment.empty()) comment = mime;
  if (comment.size() > kFieldMax || type.CommentCut) {
    comment = ImportText(CutUtf8(comment, kFieldMax));
    report.Notes.push_back("comment cut to its first " + std::to_string(comment.size()) + " bytes");
  }
  std::string ext = FirstExtension(type);
  if (ext.size() > kFieldMax) {
    report.Notes.push_back("extension of " + std::to_string(ext.size()) +
                           " bytes left out (more than " + std::to_string(kFieldMax) + ")");
    ext.clear();
  }
  size_t duplicates = 0;  // notes of no approximation: paths that added nothing, the names
  bool renamed = false;
  const std::string base = UniqueBase(type.Name, bases, renamed);
  if (renamed) {
    report.Notes.push_back("file names " + base + "-*");
    ++duplicates;  // a note, no approximation
  }
  if (pathCount > kTypePathLimit) {
    report.Notes.push_back("paths " + std::to_string(kTypePathLimit + 1) + " to " +
                           std::to_string(pathCount) + " skipped: more than " +
                           std::to_string(kTypePathLimit) + " paths of one type");
  }
  const std::string of = " of " + std::to_string(pathCount);
  size_t typeBytes = 0;  // of the definitions written for the type
  const auto TooManyBytes = [] {
    return "definitions of more than " + std::to_string(kTypeBytesLimit) + " bytes for one type";
  };
  std::map<std::string, size_t> signatures;  // what each path wrote, and its number
  for (size_t k = 0; k < paths.size(); ++k) {
    const std::string number = std::to_string(k + 1);
    if (paths[k].Priority < limits.MinPriority) {
      report.Notes.push_back("path " + number + " skipped: priority " +
                             std::to_string(paths[k].Priority) + " below " +
                             std::to_string(limits.MinPriority));
      continue;
    }
    if (paths[k].Matches.back()->TooDeep) {
      report.Notes.push_back("path " + number + " skipped: matches nested more than " +
                             std::to_string(MatchDepthLimit) + " deep");
      continue;
    }
    PathPlan plan = PlanPath(paths[k].Matches, paths[k].Priority, limits);
    if (plan.Skip.empty() && plan.Fixed.empty() && plan.Ranged.empty() && plan.Strings.empty()) {
      plan.Skip = "the matches hold for every file";
    }
    // Every combination of the expanded starts, except those whose bytes contradict.
    std::vector<std::map<int64_t, char>> layouts;
    if (plan.Skip.empty() && report.Definitions + plan.Layouts > kTypeDefinitionLimit) {
      plan.Skip = "up to " + std::to_string(plan.Layouts) + " definitions, past " +
                  std::to_string(kTypeDefinitionLimit) + " for one type";
    }
    if (plan.Skip.empty()) {
      // Each match of Ranged counts through its options: start by start, and at each start
      // value by value.
      std::vector<int64_t> at(plan.Ranged.size(), 0);
      for (;;) {
        std::map<int64_t, char> bytes = plan.Fixed;
        bool ok = true;
        for (size_t r = 0; r < plan.Ranged.size() && ok; ++r) {
          const Decoded& d = plan.Ranged[r];
          const auto values = static_cast<int64_t>(d.Variants.size());
          ok = Place(bytes, d, d.Start + at[r] / values, static_cast<size_t>(at[r] % values));
        }
        if (ok) layouts.push_back(std::move(bytes));
        size_t r = 0;
        while (r < at.size() && at[r] + 1 == Options(plan.Ranged[r])) {
          at[r] = 0;
          ++r;
        }
        if (r == at.size()) break;
        ++at[r];
      }
      if (layouts.empty()) plan.Skip = "contradicting matches at every start";
    }
    if (!plan.Skip.empty()) {
      report.Notes.push_back("path " + number + " skipped: " + plan.Skip);
      continue;
    }
    // A path whose definitions another path of the type already gave (its strings differ only
    // in the case of letters, say) adds nothing.
    std::string signature;
    for (const std::map<int64_t, char>& layout : layouts) {
      for (const auto& [at, byte] : layout) signature += std::to_string(at) + ":" + byte;
      signature += "|";
    }
    for (const std::string& s : plan.Strings) signature += UpperAscii(s) + "|";
    const auto [same, first] = signatures.emplace(std::move(signature), k + 1);
    if (!first) {
      report.Notes.push_back("path " + number + " skipped: the same as path " +
                             std::to_string(same->second) + " once letters are folded");
      ++duplicates;
      continue;
    }
    std::string approximations;
    for (const std::string& note : plan.Notes) approximations += "; " + note;
    const std::string rem = RemText("priority " + std::to_string(paths[k].Priority) + ", path " +
                                    number + of + approximations);
    // The path's definitions, all of them or none where they would take the type past its
    // bytes.
    std::vector<ImportedDefinition> made;
    size_t bytes = typeBytes;
    for (size_t j = 0; j < layouts.size() && bytes <= kTypeBytesLimit; ++j) {
      std::string name = base + "-" + number;
      if (layouts.size() > 1) name += "." + std::to_string(j + 1);
      std::string text =
          DefinitionText(mime, comment, ext, paths[k].Priority, rem, layouts[j], plan.Strings);
      bytes += text.size();
      made.push_back({name + ".vesk.xml", std::move(text), result.Types.size()});
    }
    if (bytes > kTypeBytesLimit) {
      report.Notes.push_back("path " + number + " skipped: " + TooManyBytes());
      continue;
    }
    for (const std::string& note : plan.Notes)
      report.Notes.push_back("path " + number + ": " + note);
    typeBytes = bytes;
    report.Definitions += static_cast<int32_t>(made.size());
    for (ImportedDefinition& d : made) result.Definitions.push_back(std::move(d));
  }
  // An XML document of the type: it begins with its declaration or its root element, and the
  // namespace of its root element stands somewhere, as a string (looser than the root element
  // itself, which no definition can name, so an approximation); only a namespace long and
  // distinctive enough.
  std::set<std::string> namespaces;
  for (size_t k = 0; k < type.RootNamespaces.size(); ++k) {
    const std::string& ns = type.RootNamespaces[k];
    const std::string number = std::to_string(k + 1);
    constexpr size_t kNamespaceMax = 1024;
    if (ns.size() > kNamespaceMax) {
      report.Notes.push_back("root-XML " + number + " skipped: a namespace of more than " +
                             std::to_string(kNamespaceMax) + " bytes");
      continue;
    }
    const bool writable = std::none_of(ns.begin(), ns.end(), StringCannotHold) &&
                          ns.front() != ' ' && ns.back() != ' ';
    if (!writable || !Distinctive(ns, limits.MinString) || !HasLetters(ns)) {
      report.Notes.push_back("root-XML " + number + " skipped: namespace " +
                             QuotedBytes(ns, Escape::AllButPrintable) +
                             " too weak or not writable as a string");
      continue;
    }
    if (!namespaces.insert(UpperAscii(ns)).second) {
      report.Notes.push_back("root-XML " + number + " skipped: the same namespace as before");
      ++duplicates;
      continue;
    }
    // Two beginnings of such a document: its XML declaration, or its root element at once
    // (its local name after the "<"; a "<" alone where none is given).
    const std::string& local = k < type.RootLocalNames.size() ? type.RootLocalNames[k] : "";
    const std::string root = local.size() < kNamespaceMax ? "<" + local : "<";
    const std::string note =
        "root-XML " + number + ": " + QuotedBytes(kXmlDeclaration, Escape::AllButPrintable) +
        " or " + QuotedBytes(root, Escape::AllButPrintable) + " at 0 and the namespace " +
        QuotedBytes(ns, Escape::AllButPrintable) + " as a string";
    report.HasMagic = true;
    std::vector<ImportedDefinition> made;
    size_t bytes = typeBytes;
    for (const std::string_view lead :
         {std::string_view(kXmlDeclaration), std::string_view(root)}) {
      std::map<int64_t, char> layout;
      for (size_t i = 0; i < lead.size(); ++i) layout[static_cast<int64_t>(i)] = lead[i];
      std::string text =
          DefinitionText(mime, comment, ext, kRootXmlPriority, RemText(note), layout, {ns});
      bytes += text.size();
      made.push_back({base + "-xml" + number + "." + std::to_string(made.size() + 1) + ".vesk.xml",
                      std::move(text), result.Types.size()});
    }
    // Past the limits of the type the rest of its root-XML elements go, with one note.
    const auto count = static_cast<int32_t>(made.size());
    if (report.Definitions + count > kTypeDefinitionLimit || bytes > kTypeBytesLimit) {
      report.Notes.push_back(
          "root-XML " + number +
          (k + 1 == type.RootNamespaces.size()
               ? ""
               : " to " + std::to_string(type.RootNamespaces.size())) +
          " skipped: " +
          (bytes > kTypeBytesLimit
               ? TooManyBytes()
               : "past " + std::to_string(kTypeDefinitionLimit) + " definitions for one type"));
      break;
    }
    report.Notes.push_back(note);
    typeBytes = bytes;
    report.Definitions += count;
    for (ImportedDefinition& d : made) result.Definitions.push_back(std::move(d));
  }
  if (!report.HasMagic) {
    report.Notes.push_back("no magic");
    ++result.WithoutMagic;
  }
  if (report.Definitions == 0) {
    report.Status = ImportStatus::Skipped;
    ++result.Skipped;
  } else if (report.Notes.size() == duplicates) {
    report.Status = ImportStatus::Converted;
    ++result.Converted;
  } else {
    report.Status = ImportStatus::Approximated;
    ++result.Approximated;
  }
  result.Types.push_back(std::move(report));
}

}  // namespace

std::string UnescapeMatchValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out.push_back(c);
      continue;
    }
    const char e = value[++i];
    if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'r') {
      out.push_back('\r');
    } else if (e == 't') {
      out.push_back('\t');
    } else if (e == 'x' && i + 1 < value.size() && HexValue(value[i + 1]) >= 0) {
      int v = HexValue(value[++i]);
      if (i + 1 < value.size() && HexValue(value[i + 1]) >= 0) v = v * 16 + HexValue(value[++i]);
      out.push_back(static_cast<char>(v));
    } else if (e >= '0' && e <= '7') {
      int v = e - '0';
      for (int n = 1; n < 3 && i + 1 < value.size() && value[i + 1] >= '0' && value[i + 1] <= '7';
           ++n) {
        v = v * 8 + (value[++i] - '0');
      }
      out.push_back(static_cast<char>(v & 0xFF));
    } else {
      out.push_back(e);
    }
  }
  return out;
}

ImportResult ConvertDatabase(const MimeDatabase& database, const ImportLimits& limits) {
  ImportResult result;
  std::set<std::string> bases;
  for (const auto& [name, type] : database.Types) ConvertType(type, limits, bases, result);
  return result;
}

}  // namespace polderix
