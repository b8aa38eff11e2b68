// Files for the tests: whole files written and read, and a fresh folder under the system's
// temporary folder for one test, removed with everything in it; its name is new for every folder
// made, so that test programs run side by side (and the builds of several presets) never share
// one.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace polderix::test {

// Writes exactly these bytes to path, replacing what was there.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of the file at path (empty when it cannot be read).
inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempFolder {
  std::filesystem::path Path;
  TempFolder() {
    static std::atomic<int> counter{0};
    static const unsigned run = std::random_device{}();
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      Path = base / ("polderix-test-" + std::to_string(run) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directory(Path)) break;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes the file name in the folder with exactly these bytes; its path.
  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path path = Path / name;
    WriteFile(path, bytes);
    return path.string();
  }
};

}  // namespace polderix::test
