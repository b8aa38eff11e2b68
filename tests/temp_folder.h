// A fresh folder under the system's temporary folder for one test, removed with everything in
// it; its name is new for every folder made, so that test programs run side by side (and the
// builds of several presets) never share one.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace polderix::test {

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
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
};

}  // namespace polderix::test
