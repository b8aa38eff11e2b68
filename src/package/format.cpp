#include "package/format.h"

namespace polderix {

namespace {

// The length field of a chunk holds the payload size as an unsigned 32-bit count.
void AppendLength(std::string& target, size_t size) {
  AppendLe32(target, static_cast<int32_t>(static_cast<uint32_t>(size)));
}

}  // namespace

std::string MakeChunk(std::string_view id, std::string_view payload) {
  std::string chunk;
  chunk.reserve(id.size() + 4 + payload.size());
  chunk.append(id);
  AppendLength(chunk, payload.size());
  chunk.append(payload);
  return chunk;
}

std::string PadEven(std::string_view payload) {
  std::string padded;
  padded.reserve(payload.size() + 1);
  padded.append(payload);
  if (padded.size() % 2 == 1) padded.push_back('\0');
  return padded;
}

}  // namespace polderix
