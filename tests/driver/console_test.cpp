#include "driver/console.h"

#include <gtest/gtest.h>

#include <string>

namespace polderix {
namespace {

std::string Captured(void (Console::*show)()) {
  std::string sink;
  Console console(sink);
  (console.*show)();
  return sink;
}

TEST(ConsoleTest, ProgressFieldIsExactlySixtyBytes) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"ZIP", "ZIP" + std::string(57, ' ')},
      {"Bytes\x01\xff", "Bytes\x01\xff" + std::string(53, ' ')},  // written unchanged
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(61, 'y') + "z", std::string(60, 'y')},
      {"", std::string(60, ' ')},
  };
  for (const Case& c : cases) {
    std::string sink;
    Console console(sink);
    console.ShowProgress(c.name);
    EXPECT_EQ(sink, c.shown);
  }
}

TEST(ConsoleTest, ClearProgressWritesSixtyBlanksAndNoLineEnd) {
  EXPECT_EQ(Captured(&Console::ClearProgress), std::string(60, ' '));
}

TEST(ConsoleTest, UsageBlockLayout) {
  EXPECT_EQ(Captured(&Console::ShowUsage),
            "\r\nUsage: Polderix [-s] [-?]\r\n\r\n"
            "Where: -s         Strip unnecessary info (comments, URLs, etc.)\r\n"
            "       -?         This help!\r\n");
  EXPECT_EQ(Captured(&Console::ShowBanner), "\r\n" + std::string(BannerLine) + "\r\n");
  EXPECT_EQ(BannerLine.substr(0, 40), "Polderix - Vesk's defs packager v1.12 - ");
}

TEST(ConsoleTest, KeyWaitsAreCountedUnderCapture) {
  std::string sink;
  Console console(sink);
  console.PrintLine("* Warn: <Pos> missing in a.vesk.xml");
  console.WaitKey();
  console.WaitKey();
  EXPECT_EQ(console.KeyWaits(), 2);
  EXPECT_EQ(sink, "* Warn: <Pos> missing in a.vesk.xml\r\n");
}

}  // namespace
}  // namespace polderix
