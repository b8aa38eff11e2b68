// Writes count files of assorted real types (images, archives, documents, executables, media,
// text) into a folder, f00000.bin ...: each a well-formed head of its format and a body of
// plausible bytes, 200 bytes to 64 KiB. The same seed always gives the same files.
// Usage: gen_files <folder> <count> [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "def_gen.h"

namespace {

using polderix::bench::Rng;

std::string FromHex(std::string_view hex) {
  std::string out;
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * (3 - i)));
  return s;
}

std::string Noise(Rng& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng.Below(256));
  return s;
}

std::string Words(Rng& rng, size_t n) {
  std::string s;
  while (s.size() < n) {
    s += polderix::bench::Sentence(rng);
    s += rng.Chance(20) ? "\n\n" : " ";
  }
  return s;
}

size_t SizeOf(Rng& rng) {
  // Log-uniform-ish: many small files, some larger.
  const uint32_t band = rng.Below(100);
  if (band < 40) return 200 + rng.Below(2000);
  if (band < 75) return 2000 + rng.Below(8000);
  if (band < 95) return 10000 + rng.Below(30000);
  return 40000 + rng.Below(25536);
}

std::string MakeFile(Rng& rng) {
  const size_t size = SizeOf(rng);
  switch (rng.Below(16)) {
    case 0: {  // PNG: signature, IHDR, IDAT, IEND
      std::string s = FromHex("89504E470D0A1A0A 0000000D49484452") + Be32(64) + Be32(48) +
                      FromHex("0806000000") + Noise(rng, 4);
      const std::string data = Noise(rng, size);
      s += Be32(static_cast<uint32_t>(data.size())) + "IDAT" + data + Noise(rng, 4);
      return s + FromHex("0000000049454E44AE426082");
    }
    case 1:  // GIF
      return "GIF89a" + FromHex("4000 3000 F7 00 00") + Noise(rng, size) + ";";
    case 2:  // JPEG with JFIF and Exif
      return FromHex("FFD8FFE0 0010") + "JFIF" + FromHex("00 0101 0048 0048 0000") +
             FromHex("FFE1 0100") + "Exif" + FromHex("0000") + Noise(rng, size) + FromHex("FFD9");
    case 3: {  // ZIP: a local header, data, a central directory
      const std::string name = "doc/file" + std::to_string(rng.Below(1000)) + ".txt";
      const std::string data = Words(rng, size);
      std::string s = FromHex("504B0304 1400 0000 0000") + Noise(rng, 8) +
                      Le32(static_cast<uint32_t>(data.size())) +
                      Le32(static_cast<uint32_t>(data.size())) +
                      std::string(1, static_cast<char>(name.size())) + std::string(1, '\0') +
                      std::string(2, '\0') + name + data;
      s += FromHex("504B0102 1403 1400 0000 0000") + Noise(rng, 8) +
           Le32(static_cast<uint32_t>(data.size())) + Le32(static_cast<uint32_t>(data.size())) +
           std::string(1, static_cast<char>(name.size())) + std::string(13, '\0') + Le32(0) + name;
      return s + FromHex("504B0506 0000 0000 0100 0100") +
             Le32(46 + static_cast<uint32_t>(name.size())) +
             Le32(static_cast<uint32_t>(s.size() - 46 - name.size())) + FromHex("0000");
    }
    case 4: {  // PDF
      std::string s = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
      int obj = 1;
      while (s.size() < size) {
        s += std::to_string(obj++) + " 0 obj\n<< /Length 44 >>\nstream\n" + Words(rng, 200) +
             "\nendstream\nendobj\n";
      }
      return s + "xref\n0 " + std::to_string(obj) + "\ntrailer\n<< /Root 1 0 R >>\nstartxref\n" +
             std::to_string(s.size()) + "\n%%EOF\n";
    }
    case 5:  // ELF 64-bit executable
      return FromHex("7F454C46 02 01 01 00 0000000000000000 0200 3E00 01000000") + Noise(rng, 8) +
             Le32(64) + Le32(0) + Noise(rng, size);
    case 6:  // gzip
      return FromHex("1F8B08 00 00000000 00 03") + Noise(rng, size);
    case 7:  // plain text
      return Words(rng, size);
    case 8:  // HTML
      return "<!DOCTYPE html>\n<html>\n<head><title>Page</title></head>\n<body>\n<p>" +
             Words(rng, size) + "</p>\n</body>\n</html>\n";
    case 9: {  // WAV
      const std::string data = Noise(rng, size);
      return "RIFF" + Le32(static_cast<uint32_t>(36 + data.size())) + "WAVEfmt " +
             FromHex("10000000 0100 0200 44AC0000 10B10200 0400 1000") + "data" +
             Le32(static_cast<uint32_t>(data.size())) + data;
    }
    case 10: {  // BMP
      const std::string pixels = Noise(rng, size);
      return "BM" + Le32(static_cast<uint32_t>(54 + pixels.size())) + Le32(0) + Le32(54) +
             Le32(40) + Le32(64) + Le32(64) + FromHex("0100 1800") + Le32(0) +
             Le32(static_cast<uint32_t>(pixels.size())) + Noise(rng, 16) + pixels;
    }
    case 11:  // MP3 with an ID3v2 tag
      return "ID3" + FromHex("03000000 0F76") + "TIT2" + FromHex("0000000A 0000 00") + "A title" +
             "TPE1" + FromHex("00000008 0000 00") + "Artist" + "TALB" +
             FromHex("00000007 0000 00") + "Album" + FromHex("FFFB9064") + Noise(rng, size);
    case 12: {  // tar (ustar)
      std::string header(512, '\0');
      header.replace(0, 12, "notes/a.txt");
      header.replace(100, 8, "0000644");
      header.replace(257, 8,
                     std::string("ustar\0"
                                 "00",
                                 8));
      const std::string body = Words(rng, size);
      std::string s = header + body;
      s.resize((s.size() + 511) / 512 * 512 + 1024, '\0');
      return s;
    }
    case 13: {  // SQLite
      std::string s = std::string("SQLite format 3\0", 16) + FromHex("1000 0101 00402020") +
                      std::string(76, '\0');
      s += "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT)";
      s += Noise(rng, size);
      return s;
    }
    case 14:  // JSON-like text
      return "{\"items\": [\"" + Words(rng, size) + "\"]}\n";
    default:  // data without a known format
      return Noise(rng, size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_files <folder> <count> [seed]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  Rng rng{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20261222};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  unsigned long long total = 0;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%05ld.bin", i);
    const std::string bytes = MakeFile(rng);
    std::FILE* f = std::fopen((folder / name).string().c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "gen_files: cannot write %s\n", name);
      return 1;
    }
    total += bytes.size();
  }
  std::printf("%ld files, %llu bytes in %s\n", count, total, folder.string().c_str());
  return 0;
}
