// Hundreds to thousands of strings looked for in one pass at memory speed, by the vectorscan
// library where the build has it (elsewhere SearchAvailable says false, and the index's automaton
// serves). The letters a to z are folded as the automaton folds them, every other byte matches
// only itself.
//
// The library compiles a set of strings into a database, which costs far more than a scan, so
// one database serves every file: it holds the strings that the files so far have wanted
// (each compile adds those of the file that wanted strings it lacked), and an occurrence of a
// string that the file does not want is passed over by the caller. The first file that wants
// strings no database holds is left to the automaton (so that a run of one file compiles
// nothing), the next one compiles. After kMostCompiles the
// database takes every string of the index at once, so that the compiles stop. A scan that
// holds a database keeps it while a newer one replaces it for the files that come after.
// Each piece is searched as a block of its own, after the tail of the piece before it joined to
// its first bytes (the library's streams and its scans of several parts at once hold back an
// occurrence at the very end until more bytes come, and a file's end is not told).
//
// Most strings are of a few kinds of bytes (letters, digits, blanks) and binary files hold them
// in short runs: a scan whose strings allow it gives the library only the runs long enough to
// hold its longer strings, packed into one text (byte_runs.h), and looks for the few shorter
// ones, and those with a byte that few strings hold, through the whole text by FewStrings
// (SearchPath).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace polderix {

// The strings of an index (by id, none empty) and the databases made of them; any number of
// threads may search with one at once.
struct StringSearch;
// One thread's room for its scans: the library's scratch and the database of the scan in hand.
// A copy starts without any (so that a state that holds one can be copied).
struct SearchRoomParts;
struct SearchRoom {
  SearchRoom();
  SearchRoom(const SearchRoom&);
  SearchRoom& operator=(const SearchRoom&);
  SearchRoom(SearchRoom&&) noexcept;
  SearchRoom& operator=(SearchRoom&&) noexcept;
  ~SearchRoom();
  std::unique_ptr<SearchRoomParts> Parts;
};

inline constexpr int kMostCompiles = 8;

// Whether this build and processor search with the library.
bool SearchAvailable();
// The search of these strings (id: the place in texts), which must outlive it; null when the
// library is not available.
std::shared_ptr<StringSearch> MakeStringSearch(const std::vector<std::string_view>& texts);

// How a scan searches its texts. Best: where the strings allow it and it pays (the processor has
// the vectors, the text is long and a fraction of it is runs), only the runs of the bytes that
// the scan's longer strings can match (byte_runs.h), and the few shorter strings, and those with
// a byte that few strings hold, by FewStrings through the whole text. Whole: every text whole,
// by the library alone (the reference). Runs, PlainRuns: the runs wherever the strings allow
// it, whatever the text, their bytes marked by the vectors or one at a time (for tests; the
// results are the same).
enum class SearchPath : uint8_t { Best, Whole, Runs, PlainRuns };

// Starts a file whose scan wants ids (each once): false when the library does not serve this
// file (the first that wants strings no database holds, or no memory for a database or its
// scratch); the caller then scans otherwise.
bool BeginSearch(StringSearch& search, const std::vector<int32_t>& ids, SearchRoom& room,
                 SearchPath path = SearchPath::Best);
// The file's next bytes, text, after before (the last bytes of those given before it: as many
// as the longest wanted string less one, or all of them when fewer were given):
// found(id, context) for each occurrence of a string of the database that ends in text (some
// that lie in before as well); found returns true to end the scan. The caller keeps what it
// has found, and ends a scan whose strings occur too often. Returns false when the scan is ended
// (by found, or by a failure of the library, which the caller must take as the automaton's cue:
// failed set).
using SearchFound = bool (*)(int32_t id, void* context);
bool FeedSearch(SearchRoom& room, std::string_view before, std::string_view text, SearchFound found,
                void* context, bool& failed);

// How many compiles the search has made (for tests).
int SearchCompiles(const StringSearch& search);

}  // namespace polderix
