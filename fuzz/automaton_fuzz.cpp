// The string automaton, with its whole table and with its links only, and the search for one
// string by two of its bytes, against a plain folded search; the search of many strings at once
// (where the build has it) against the automaton, the text in two pieces split where the first
// byte's high half says, on the path (SearchPath) that the input's length modulo 4 says. Input: the
// number of strings (first byte's low half, up to 15), each string as a length byte and its bytes,
// then the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "identify/automaton.h"
#include "identify/string_search.h"
#include "models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace polderix;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (size == 0) return 0;
  size_t at = 1;
  std::vector<std::string_view> strings;
  for (int n = data[0] & 15; n > 0 && at < size; --n) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    strings.push_back(input.substr(at + 1, length));
    at += 1 + length;
  }
  const std::string_view text = input.substr(std::min(at, size));
  // One string at a time, by its two rarest-looking bytes.
  for (const std::string_view s : strings) {
    const size_t anchor = AnchorOf(s);
    int64_t budget = int64_t{1} << 40;
    const int64_t want = s.empty() ? 0 : ModelFindFolded(text, s);
    FuzzExpect(FindFoldedPair(text, s, anchor, SecondAnchorOf(s, anchor), budget) == want,
               "a first occurrence by two bytes differs", s);
  }
  for (const uint64_t dense : {uint64_t{0}, uint64_t{1} << 22}) {
    const StringAutomaton a = BuildAutomaton(strings, dense);
    std::vector<int64_t> first(static_cast<size_t>(a.IdCount), -1);
    ScanText(a, text, [&](int32_t id, int64_t offset) {
      FuzzExpect(id >= 0 && id < a.IdCount, "an id out of range");
      if (first[static_cast<size_t>(id)] >= 0) return ScanReply::Seen;
      first[static_cast<size_t>(id)] = offset;
      return ScanReply::New;
    });
    for (size_t i = 0; i < strings.size(); ++i) {
      if (strings[i].empty()) {
        FuzzExpect(a.Ids[i] == -1, "an empty string with an id");
        continue;
      }
      FuzzExpect(first[static_cast<size_t>(a.Ids[i])] == ModelFindFolded(text, strings[i]),
                 "a first occurrence differs", strings[i]);
    }
  }
  // The search of many strings: the same strings found as the automaton finds, wherever the
  // text is split.
  const StringAutomaton a = BuildAutomaton(strings);
  if (a.IdCount > 0 && SearchAvailable()) {
    std::vector<std::string_view> texts(static_cast<size_t>(a.IdCount));
    for (size_t i = 0; i < strings.size(); ++i) {
      if (a.Ids[i] >= 0) texts[static_cast<size_t>(a.Ids[i])] = strings[i];
    }
    std::vector<uint8_t> want(texts.size(), 0);
    ScanText(a, text, [&](int32_t id, int64_t) {
      if (want[static_cast<size_t>(id)] != 0) return ScanReply::Seen;
      want[static_cast<size_t>(id)] = 1;
      return ScanReply::New;
    });
    struct Found {
      std::vector<uint8_t> Got;
      size_t Missing;
    } found{std::vector<uint8_t>(texts.size(), 0), texts.size()};
    const auto onFound = [](int32_t id, void* context) {
      Found& f = *static_cast<Found*>(context);
      FuzzExpect(id >= 0 && static_cast<size_t>(id) < f.Got.size(), "a search id out of range");
      if (f.Got[static_cast<size_t>(id)] != 0) return false;
      f.Got[static_cast<size_t>(id)] = 1;
      return --f.Missing == 0;
    };
    const std::shared_ptr<StringSearch> search = MakeStringSearch(texts);
    std::vector<int32_t> ids;
    size_t longest = 0;
    for (size_t id = 0; id < texts.size(); ++id) {
      ids.push_back(static_cast<int32_t>(id));
      longest = std::max(longest, texts[id].size());
    }
    SearchRoom room;
    // (The first file that wants strings no database holds is left to the automaton.)
    const SearchPath path = static_cast<SearchPath>(size % 4);
    FuzzExpect(search != nullptr &&
                   (BeginSearch(*search, ids, room, path) || BeginSearch(*search, ids, room, path)),
               "the search did not begin");
    const size_t split = text.size() * (data[0] >> 4) / 15;
    const size_t keep = std::min(split, longest - 1);
    bool failed = false;
    if (FeedSearch(room, {}, text.substr(0, split), onFound, &found, failed)) {
      FeedSearch(room, text.substr(split - keep, keep), text.substr(split), onFound, &found,
                 failed);
    }
    FuzzExpect(!failed, "the search failed");
    FuzzExpect(found.Got == want, "the search finds other strings than the automaton");
  }
  return 0;
}
