/*
 * Checks the wildcard matcher on plain strings, without a file system: a pattern must cover the
 * whole name, "*" may stand for nothing, and "?" takes exactly one character.
 */
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace polderix {
namespace {

using namespace std::string_literals;

TEST(Wildcard, MatchesPattern) {
  struct Case {
    std::string pattern, name;
    bool matches;
  } cases[] = {
      {"*.vesk.xml", "png.vesk.xml", true},
      {"*.vesk.xml", ".vesk.xml", true},
      {"*.vesk.xml", "A.VESK.XML", true},
      {"*.vesk.xml", "a.vesk.xmlx", false},
      {"*.vesk.xml", "a.vesk.xm", false},
      {"*.vesk.xml", "a.vesk.xml.vesk.xml", true},
      {"*.vesk.xml", "\xe9t\xe9.vesk.xml", true},
      {"*.vesk.xml", "a\0b.vesk.xml"s, true},
      {"\xc9*", "\xe9", false},  // only ASCII letters fold
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"**", "x", true},
      {"veskdefs.vsk", "VESKDEFS.VSK", true},
  };
  // In "acb" the only "c" comes before the "b", so "a*b*c" fails: pieces must appear in order.
  for (const Case& c : cases)
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

TEST(Wildcard, LongNamesStayLinear) {
  std::string name(100000, 'a');
  // Trying every placement of five "a"s among 100000 would practically never finish; no time is
  // measured, so slowness shows only as a stalled test.
  EXPECT_FALSE(MatchesPattern("*a*a*a*a*a*b", name));
  EXPECT_TRUE(MatchesPattern("*a*a*a*a*a*", name));
}

TEST(Wildcard, HasWildcard) {
  EXPECT_TRUE(HasWildcard("*.vesk.xml"));
  EXPECT_TRUE(HasWildcard("a?"));
  EXPECT_FALSE(HasWildcard("veskdefs.vsk"));
}

}  // namespace
}  // namespace polderix
