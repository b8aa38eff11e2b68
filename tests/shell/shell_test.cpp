/*
 * Tests how names are escaped for messages and XML, how name lists and folder trees are read, and
 * how output files are written or refused. The code under test reports through callbacks and
 * returned text, so small helpers gather both into plain strings and vectors that the tests
 * compare whole. Tests that touch the disk each work in their own temporary folder, which goes
 * away with the test. Checks on modes, links and devices are compiled only outside Windows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/lists.h"
#include "shell/names.h"
#include "shell/output.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace polderix {
namespace {

TEST(ShellNames, ControlBytesAsOctalOtherBytesAsTheyAre) {
  EXPECT_EQ(EscapedName("plain name"), "plain name");
  EXPECT_EQ(EscapedName("line\nfeed"), "line\\012feed");
  EXPECT_EQ(EscapedName("\x1b[31mred\x7f"), "\\033[31mred\\177");
  // The length 4 is passed because a string built from the bare literal would stop at the NUL and
  // lose the byte under test.
  EXPECT_EQ(EscapedName(std::string("nul\0", 4)), "nul\\000");
  // These three bytes encode U+FFFE: a plain name keeps them, while XmlText has to escape them.
  EXPECT_EQ(EscapedName("back\\slash \xEF\xBF\xBE"), "back\\slash \xEF\xBF\xBE");
  // Two runs of eight plain bytes, each closed by a control byte. The literal is split because a
  // hex escape takes in every hex digit after it: joined, \x01 would swallow "abcdef".
  const std::string eightAndMore =
      "12345678\x01"
      "abcdefgh\x1f";
  EXPECT_EQ(EscapedName(eightAndMore), "12345678\\001abcdefgh\\037");
  // The cut falls at 1024 bytes and the dots come on top, so 2000 bytes give 1027.
  EXPECT_EQ(MessageName(std::string(2000, 'x')), std::string(1024, 'x') + "...");
}

TEST(ShellNames, XmlHoldsNothingXmlForbids) {
  EXPECT_EQ(XmlText("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
  // Written as references because an XML parser turns raw tabs and line ends in an attribute value
  // into spaces.
  EXPECT_EQ(XmlText("tab\tlf\ncr\r"), "tab&#9;lf&#10;cr&#13;");
  EXPECT_EQ(XmlText("\x01\x1b\x7f"), "\\x01\\x1B\\x7F");
  // The two noncharacters whole, a byte that breaks UTF-8 alone; valid text as it is.
  EXPECT_EQ(XmlText("\xEF\xBF\xBE|\xEF\xBF\xBF"), "\\xEF\\xBF\\xBE|\\xEF\\xBF\\xBF");
  // U+FFFD lies just below the two noncharacters and must pass; the others are whole two-byte and
  // four-byte sequences.
  EXPECT_EQ(XmlText("\xEF\xBF\xBD \xC3\xA9 \xF0\x9F\x98\x80"),
            "\xEF\xBF\xBD \xC3\xA9 \xF0\x9F\x98\x80");
  // C3 needs a continuation byte and "(" is none, so C3 alone is escaped and "(" stays. FF never
  // occurs in UTF-8, and ED A0 80 would encode the surrogate U+D800.
  EXPECT_EQ(XmlText("\xC3(\xFF\xED\xA0\x80"), "\\xC3(\\xFF\\xED\\xA0\\x80");
  // An overlong form of "/" (2F), which UTF-8 forbids although its bits decode to a character.
  EXPECT_EQ(XmlText("\xE0\x80\xAF"), "\\xE0\\x80\\xAF");
}

struct Listed {
  std::vector<std::string> Names;
  std::vector<std::string> Problems;
  // What ReadNameList returned: empty after a full read, otherwise the reason it stopped.
  std::string Ended;
};

Listed ReadList(const std::filesystem::path& path) {
  Listed l;
  ListReader reader;
  // The callbacks hold l by reference, so they may run only while this function does.
  reader.Name = [&](std::string&& n) { l.Names.push_back(std::move(n)); };
  reader.LineProblem = [&](const std::string& p) { l.Problems.push_back(p); };
  l.Ended = ReadNameList(path.string(), reader);
  return l;
}

TEST(ShellLists, LinesBoundedNulEndsTheList) {
  test::TempFolder folder;
  const auto list = folder.Path / "list";
  const std::string longLine(ListLineLimit + 1, 'x');
  test::WriteFile(list, "a\r\n\nb\n" + longLine + "\nc\n" + std::string(ListLineLimit, 'y'));
  Listed l = ReadList(list);
  EXPECT_EQ(l.Ended, "");
  ASSERT_EQ(l.Names.size(), 4u);
  EXPECT_EQ(l.Names[0], "a");
  EXPECT_EQ(l.Names[1], "b");
  EXPECT_EQ(l.Names[2], "c");
  EXPECT_EQ(l.Names[3].size(), ListLineLimit);
  ASSERT_EQ(l.Problems.size(), 1u);
  EXPECT_EQ(l.Problems[0], "line 4: file name too long (over 65536 bytes)");

  test::WriteFile(list, std::string("a\nb\0c\nd\n", 8));
  l = ReadList(list);
  EXPECT_EQ(l.Ended, "a name holds a NUL byte");
  // Neither the "b" before the NUL nor the later line "d" is handed on; names given earlier stay.
  EXPECT_EQ(l.Names, std::vector<std::string>{"a"});

  l = ReadList(folder.Path / "missing");
  EXPECT_EQ(l.Ended, "no such file");
}

TEST(ShellLists, StandardInputOnceAmongTheLists) {
  EXPECT_EQ(StandardInputConflict({"a", "-", "b"}, false), "");
  EXPECT_NE(StandardInputConflict({"-", "-"}, false), "");
  // With true as the second argument a single "-" is already a conflict.
  EXPECT_NE(StandardInputConflict({"-"}, true), "");
  EXPECT_EQ(StandardInputConflict({"a"}, true), "");
}

TEST(ShellWalk, JoinsWithSlashAndEntersNoLinkedFolderByDefault) {
  test::TempFolder folder;
  // Outside Windows the backslash is an ordinary last character of the folder's name, so a slash
  // must still be added after it.
  const auto top = folder.Path / "top\\";
  std::filesystem::create_directories(top / "sub");
  test::WriteFile(top / "sub" / "f", "x");
  test::WriteFile(top / "g", "y");
  std::vector<std::string> files;
  std::vector<std::string> problems;
  TreeWalker walker;
  walker.File = [&](const DirectoryHandle&, const DirectoryEntry&, const std::string& path) {
    files.push_back(path);
  };
  walker.Problem = [&](const std::string& path, const std::string& p) {
    problems.push_back(path + ": " + p);
  };
  const std::string name = top.string();
  ASSERT_TRUE(WalkTree(name, LinkRule::Default, walker));
#ifndef _WIN32
  // Vectors compare in order, so the walk must give a fixed order whatever order the system lists
  // entries in.
  EXPECT_EQ(files, (std::vector<std::string>{name + "/g", name + "/sub/f"}));
  std::filesystem::create_directory_symlink("sub", top / "link");
  files.clear();
  ASSERT_TRUE(WalkTree(name, LinkRule::Default, walker));
  // By default the link is itself reported as a file; with Follow, its place is taken by what lies
  // behind it.
  EXPECT_EQ(files, (std::vector<std::string>{name + "/g", name + "/link", name + "/sub/f"}));
  files.clear();
  ASSERT_TRUE(WalkTree(name, LinkRule::Follow, walker));
  EXPECT_EQ(files, (std::vector<std::string>{name + "/g", name + "/link/f", name + "/sub/f"}));
#endif
  EXPECT_TRUE(problems.empty());
  EXPECT_FALSE(WalkTree((top / "g").string(), LinkRule::Default, walker));
}

// The returned callbacks refer to the caller's strings, which must outlive them. Text is appended,
// so messages add up until the caller clears the string.
ProgramOutput Capture(std::string& out, std::string& err) {
  ProgramOutput o;
  o.Out = [&out](std::string_view t) { out.append(t); };
  o.Err = [&err](std::string_view t) { err.append(t); };
  return o;
}

TEST(ShellOutput, RegularReplacedKeepingModeMissingMadeDeviceWrittenInto) {
  test::TempFolder folder;
  std::string out;
  std::string err;
  const ProgramOutput o = Capture(out, err);
  const std::string kept = (folder.Path / "kept").string();
  test::WriteFile(kept, "old");
#ifndef _WIN32
  chmod(kept.c_str(), 0640);
#endif
  EXPECT_TRUE(WriteOutputFile("prog", kept, "new", o));
  EXPECT_EQ(test::FileBytes(kept), "new");
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions set above.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  const std::string made = (folder.Path / "made").string();
  EXPECT_TRUE(WriteOutputFile("prog", made, "fresh", o));
  EXPECT_EQ(test::FileBytes(made), "fresh");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(WriteOutputFile("prog", (folder.Path / "no" / "such").string(), "x", o));
  EXPECT_EQ(err, "prog: " + (folder.Path / "no" / "such").string() +
                     ": cannot be made: No such file or directory\n");
#ifndef _WIN32
  err.clear();
  // On this device opening works and each write fails for lack of space, hence "written" in the
  // message, not "made".
  EXPECT_FALSE(WriteOutputFile("prog", "/dev/full", "x", o));
  EXPECT_EQ(err, "prog: /dev/full: cannot be written: No space left on device\n");
  EXPECT_TRUE(WriteOutputFile("prog", "/dev/null", "x", o));
  struct stat null;
  ASSERT_EQ(stat("/dev/null", &null), 0);
  // Still a character device: the write went into it and did not put a regular file in its place.
  EXPECT_TRUE(S_ISCHR(null.st_mode));
#endif
  EXPECT_EQ(out, "");
}

#ifndef _WIN32
TEST(ShellOutput, ALinkToAFileKeepsTheLinkItsFileReplaced) {
  test::TempFolder folder;
  std::string out;
  std::string err;
  const ProgramOutput o = Capture(out, err);
  const auto file = folder.Path / "file";
  const auto link = folder.Path / "link";
  test::WriteFile(file, "old");
  chmod(file.c_str(), 0604);
  std::filesystem::create_symlink("file", link);
  EXPECT_TRUE(WriteOutputFile("prog", link.string(), "new", o));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::FileBytes(file), "new");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(err, "");
}

// A link that leads to nothing stays a link: the file it names is made (through a chain of
// links, each relative one from its own folder); one into a missing folder, or a loop of links,
// is an error with its reason, and every link is left as it was.
TEST(ShellOutput, ALinkToNothingStaysTheFileItNamesMade) {
  test::TempFolder folder;
  std::string out;
  std::string err;
  const ProgramOutput o = Capture(out, err);
  std::filesystem::create_directory(folder.Path / "sub");
  // From "first" the path leads to sub/second, whose "../named" counts from sub and so ends at
  // "named" in the top folder.
  std::filesystem::create_symlink("sub/second", folder.Path / "first");
  std::filesystem::create_symlink("../named", folder.Path / "sub" / "second");
  EXPECT_TRUE(WriteOutputFile("prog", (folder.Path / "first").string(), "new", o));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path / "first"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path / "sub" / "second"));
  EXPECT_EQ(test::FileBytes(folder.Path / "named"), "new");
  EXPECT_EQ(err, "");

  std::filesystem::create_symlink("nowhere/x", folder.Path / "into-missing");
  std::filesystem::create_symlink("loop-b", folder.Path / "loop-a");
  std::filesystem::create_symlink("loop-a", folder.Path / "loop-b");
  const std::string missing = (folder.Path / "into-missing").string();
  const std::string loop = (folder.Path / "loop-a").string();
  EXPECT_FALSE(WriteOutputFile("prog", missing, "x", o));
  EXPECT_FALSE(WriteOutputFile("prog", loop, "x", o));
  // Both failures stand in one string, in the order of the calls.
  EXPECT_EQ(err, "prog: " + missing + ": cannot be made: No such file or directory\nprog: " + loop +
                     ": cannot be made: Too many levels of symbolic links\n");
  for (const char* link : {"into-missing", "loop-a", "loop-b"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Path / link)) << link;
  }
}
#endif

TEST(ShellOutput, AnOutputThatIsAnInputIsRefused) {
  test::TempFolder folder;
  const std::string a = (folder.Path / "a").string();
  test::WriteFile(a, "sample");
  RunInputs inputs;
  inputs.Add(a);
  // An input need not exist to be added; the missing output "b" below must not be taken for it.
  inputs.Add((folder.Path / "missing").string());
  EXPECT_EQ(OutputRefusal("prog", a, inputs), "prog: " + a + ": is also an input: not written\n");
  EXPECT_EQ(OutputRefusal("prog", (folder.Path / "b").string(), inputs), "");
  EXPECT_EQ(OutputRefusal("prog", folder.Path.string(), inputs),
            "prog: " + folder.Path.string() + ": is a directory\n");
}

}  // namespace
}  // namespace polderix
