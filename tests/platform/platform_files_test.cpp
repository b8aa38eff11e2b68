// Files by path on both systems: the head of a regular file read no further than asked, what
// is not a regular file, and a directory listed in byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/head.h"
#include "platform/platform.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace polderix {
namespace {

namespace fs = std::filesystem;

class PlatformFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return folder_.Write(name, bytes);
  }
  const test::TempFolder folder_;
  const fs::path& dir_ = folder_.Path;
};

TEST_F(PlatformFiles, HeadReadsNoFurtherThanAsked) {
  std::string bytes(5000, 'x');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string path = Write("f.bin", bytes);
  std::string head;
  std::vector<size_t> asked;
  auto more = [&](std::string_view front) {
    asked.push_back(front.size());
    return size_t{3000};
  };
  ASSERT_TRUE(ReadFileHead(path, 2048, more, head));
  EXPECT_EQ(head, bytes.substr(0, 3000));
  EXPECT_EQ(asked, std::vector<size_t>{2048});
  // Without more, or when more asks for nothing beyond: the first bytes only.
  ASSERT_TRUE(ReadFileHead(path, 2048, nullptr, head));
  EXPECT_EQ(head, bytes.substr(0, 2048));
  ASSERT_TRUE(ReadFileHead(
      path, 100, [](std::string_view) { return size_t{10}; }, head));
  EXPECT_EQ(head, bytes.substr(0, 100));
  // More than the file holds: the whole file, and more is not asked when the first read ends it.
  asked.clear();
  ASSERT_TRUE(ReadFileHead(path, 1 << 20, more, head));
  EXPECT_EQ(head, bytes);
  EXPECT_TRUE(asked.empty());
  ASSERT_TRUE(ReadFileHead(Write("empty", ""), 2048, more, head));
  EXPECT_EQ(head, "");
}

// The size a file reports is no limit: a file of /proc says 0 and has bytes, a file may grow
// while it is read. The reads come in pieces of any length.
TEST(ReadHead, ReadsPastTheSizeTheFileReports) {
  std::string content(300000, 'x');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  size_t at = 0;
  const ReadSome read = [&](char* data, size_t count) -> int64_t {
    const size_t n = std::min({count, size_t{4093}, content.size() - at});
    std::copy_n(content.data() + at, n, data);
    at += n;
    return static_cast<int64_t>(n);
  };
  std::string bytes;
  size_t asked = 0;
  auto more = [&](std::string_view front) {
    asked = front.size();
    return size_t{200000};
  };
  ASSERT_TRUE(ReadHead(0, 2048, more, read, bytes));
  EXPECT_EQ(asked, 2048u);
  EXPECT_EQ(bytes, content.substr(0, 200000));
  // Told 10 bytes, it has them all.
  at = 0;
  ASSERT_TRUE(ReadHead(10, SIZE_MAX, nullptr, read, bytes));
  EXPECT_EQ(bytes, content);
  // A read that fails says so; the bytes before it stay.
  at = 0;
  const ReadSome failing = [&](char* data, size_t count) -> int64_t {
    if (at >= 5000) return -1;
    return read(data, std::min<size_t>(count, 5000 - at));
  };
  const Result failed = ReadHead(0, 1 << 20, nullptr, failing, bytes);
  EXPECT_EQ(failed.Kind, ErrorKind::CannotRead);
  EXPECT_EQ(bytes, content.substr(0, 5000));
  EXPECT_EQ(failed.Message.rfind("cannot be read: ", 0), 0u);
}

TEST_F(PlatformFiles, WhatIsNotARegularFile) {
  std::string head = "stale";
  EXPECT_EQ(ReadFileHead(dir_.string(), 2048, nullptr, head).Kind, ErrorKind::NotRegular);
  EXPECT_EQ(head, "");
  const Result missing = ReadFileHead((dir_ / "missing").string(), 2048, nullptr, head);
  EXPECT_EQ(missing.Kind, ErrorKind::NoSuchFile);
  EXPECT_EQ(missing.Message, "no such file");
  EXPECT_TRUE(IsDirectoryPath(dir_.string()));
  EXPECT_FALSE(IsDirectoryPath(Write("file", "x")));
#ifndef _WIN32
  // A named pipe without a writer: opening it must not wait.
  const std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ReadFileHead(pipe, 2048, nullptr, head).Kind, ErrorKind::NotRegular);
  EXPECT_EQ(ReadFileHead("/dev/null", 2048, nullptr, head).Kind, ErrorKind::NotRegular);
#endif
}

TEST_F(PlatformFiles, DirectoryListedInByteOrder) {
  for (const char* name : {"b", "a.txt", "Z", "_x", ".hidden"}) Write(name, "x");
  fs::create_directories(dir_ / "dir");
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(dir_.string(), entries));
  std::vector<std::string> names;
  std::vector<bool> directories;
  for (const DirectoryEntry& e : entries) {
    names.push_back(e.Name);
    directories.push_back(e.Directory);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Z", "_x", "a.txt", "b", "dir"}));
  EXPECT_EQ(directories, (std::vector<bool>{false, false, false, false, false, true}));
  // What is no directory gives no listing, and says why by its kind.
  const Result missing = ListDirectory((dir_ / "missing").string(), entries);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.Kind, ErrorKind::NoSuchFile);
  const Result file = ListDirectory((dir_ / "b").string(), entries);
  EXPECT_FALSE(file);
  EXPECT_EQ(file.Kind, ErrorKind::CannotOpen);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace polderix
