/*
 * Checks edge cases of byte-string and number helpers: positions count from 1, and the searches
 * return 0 for no match. Text may hold zero bytes, so such literals carry the s suffix; without it
 * the string would end at the first zero. Many tests loop over a table of inputs and expected
 * results, and the failure message prints the input where one is streamed. The number tests chain
 * ParseNumber into RoundToInt, then probe each alone. The tests share nothing but the
 * floating-point rounding mode, which one of them changes and puts back.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <string>

namespace polderix {
namespace {

using namespace std::string_literals;

// Expected from RoundToInt when a value has no int32_t form. It is also a genuine int32_t, so a
// caller can't tell "-2147483648" from a number that failed to fit.
constexpr int32_t kNoFit = std::numeric_limits<int32_t>::min();

// The result is exactly -1, 0 or 1, not just a sign. "\x80" sorting above "\x7f" fails if bytes
// are compared as signed char, and a zero byte counts as content, so "a\0" is longer than "a".
TEST(TextTest, CompareTextIsUnsignedBytewiseWithLengthLast) {
  struct Case {
    std::string a, b;
    int expected;
  } cases[] = {
      {"", "", 0},     {"abc", "abc", 0},   {"ab", "abc", -1},      {"abc", "ab", 1},
      {"a", "B", 1},   {"\x80", "\x7f", 1}, {"a\0b"s, "a\0c"s, -1}, {"a\0"s, "a", 1},
      {"", "\0"s, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareText(c.a, c.b), c.expected) << c.a << "|" << c.b;
}

TEST(TextTest, CharCodeAtOutsideIsZero) {
  // The literal is split because a hex escape takes every hex digit that follows, so "\xffa" would
  // be one oversized character. The expected 255 shows the byte is widened unsigned.
  EXPECT_EQ(CharCodeAt("\xff"
                       "a",
                       1),
            255);
  EXPECT_EQ(CharCodeAt("ab", 2), 'b');
  EXPECT_EQ(CharCodeAt("ab", 0), 0);
  EXPECT_EQ(CharCodeAt("ab", 3), 0);
  EXPECT_EQ(CharCodeAt("ab", -5), 0);
}

// Counts past the end are clipped. For MidOf a negative count means "to the end" while 0 means
// nothing, and a start of 0 yields an empty string instead of being moved up to 1.
TEST(TextTest, LeftRightMidClip) {
  EXPECT_EQ(LeftOf("hello", 2), "he");
  EXPECT_EQ(LeftOf("hello", -1), "");
  EXPECT_EQ(LeftOf("hello", 1000), "hello");
  EXPECT_EQ(RightOf("hello", 2), "lo");
  EXPECT_EQ(RightOf("hello", 0), "");
  EXPECT_EQ(RightOf("hello", 9), "hello");
  EXPECT_EQ(MidOf("hello", 2, 3), "ell");
  EXPECT_EQ(MidOf("hello", 6, -1), "");
  EXPECT_EQ(MidOf("hello", 0, 5), "");
  EXPECT_EQ(MidOf("hello", 3, 0), "");
  EXPECT_EQ(MidOf("hello", 2, 1000), "ello");
  EXPECT_EQ(MidOf("hello", 2, -1), "ello");
  EXPECT_EQ(MidOf("hello", 2, -7), "ello");
  EXPECT_EQ(MidOf("", 1, 1), "");
  EXPECT_EQ(MidOf("a\0b"s, 2, 1), "\0"s);
}

// A start below 1 finds nothing; it isn't clamped to the first byte. The match has to fit whole
// from its position: in "aaaa", "aa" is found from start 3 at 3, but from start 4 only one byte
// remains, giving 0. An empty search text also gives 0.
TEST(TextTest, FindText) {
  struct Case {
    int32_t start;
    std::string s, t;
    int32_t expected;
  } cases[] = {
      {1, "abcabc", "", 0},   {0, "abcabc", "a", 0},      {-3, "abcabc", "a", 0},
      {7, "abcabc", "c", 0},  {1, "ab", "abc", 0},        {6, "abcabc", "c", 6},
      {1, "abcabc", "bc", 2}, {2, "abcabc", "a", 4},      {5, "abcabc", "bc", 5},
      {6, "abcabc", "bc", 0}, {1, "x\0y\0z"s, "\0z"s, 4}, {1, "", "a", 0},
      {2, "aaaa", "aa", 2},   {3, "aaaa", "aa", 3},       {4, "aaaa", "aa", 0},
      {1, "AbC", "abc", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindText(c.start, c.s, c.t), c.expected) << c.start << " " << c.s << " " << c.t;
}

TEST(TextTest, FindAnyChar) {
  EXPECT_EQ(FindAnyChar(1, "abc", ""), 0);
  EXPECT_EQ(FindAnyChar(1, "", "a"), 0);
  EXPECT_EQ(FindAnyChar(1, "xx>yy<", "<>"), 3);  // set order does not matter
  // The position counts from the beginning of the string, not from the start argument: the search
  // begins at the second 'y' and still reports 6.
  EXPECT_EQ(FindAnyChar(4, "xx>yy<", "<>"), 6);
  EXPECT_EQ(FindAnyChar(7, "xx>yy<", "<>"), 0);
  EXPECT_EQ(FindAnyChar(0, "xx>yy<", "<>"), 0);
  EXPECT_EQ(FindAnyChar(1, "ab\0c"s, "\0"s), 3);
  EXPECT_EQ(FindAnyChar(2, "abcabc", "a"), 4);
}

// The left side drops spaces only, the right side drops spaces and zero bytes. " \0 \0" therefore
// vanishes entirely from the right, although the left trim alone would stop at its second byte.
TEST(TextTest, TrimIsAsymmetric) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \0 \0"s, ""},    {"\0 x"s, "\0 x"s},  // a leading zero byte stops the left trim
      {"x \0"s, "x"},     {"\tx\t", "\tx\t"},  // tabs stay
      {"  a b  ", "a b"}, {"\r\n", "\r\n"},   {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.in), c.out);
}

TEST(TextTest, TrimAnyAndTrimRightAny) {
  EXPECT_EQ(TrimAny(" \t a \t b\t ", " \t"), "a \t b");
  EXPECT_EQ(TrimAny(" a ", ""), " a ");
  EXPECT_EQ(TrimAny("   ", " "), "");
  // A zero byte is trimmed only when the set names it, unlike in Trim.
  EXPECT_EQ(TrimAny("\0a\0"s, " "), "\0a\0"s);
  EXPECT_EQ(TrimAny("\0a\0"s, "\0"s), "a");
  EXPECT_EQ(TrimRightAny(" a \"\"", "\""), " a ");
  EXPECT_EQ(TrimRightAny("\"\"", "\""), "");
}

TEST(TextTest, Replace) {
  EXPECT_EQ(Replace("abc", "", "x"), "abc");
  // Matching runs left to right without overlap: the first two bytes become "b" and the leftover
  // "a" is copied.
  EXPECT_EQ(Replace("aaa", "aa", "b"), "ba");
  EXPECT_EQ(Replace("", "a", "b"), "");
  EXPECT_EQ(Replace("it's", "'", "\0"s), "it\0s"s);
  EXPECT_EQ(Replace("a\r\r\n\nb", "\r\n", ""), "a\r\nb");  // no second pass
  EXPECT_EQ(Replace("xax", "x", "xx"), "xxaxx");           // replacements not searched again
}

TEST(TextTest, UpperAsciiChangesOnlyAsciiLetters) {
  // '`' and '{' sit directly outside a-z in ASCII, so an off-by-one range check would alter them.
  // The 'q' behind the zero byte must still change, and bytes above 0x7f must not, whatever the
  // locale.
  EXPECT_EQ(UpperAscii("az{`@AZ\xe9\xff\0q"s), "AZ{`@AZ\xe9\xff\0Q"s);
}

TEST(TextTest, SmallEncoders) {
  EXPECT_EQ(Spaces(3), "   ");
  EXPECT_EQ(Spaces(0), "");
  EXPECT_EQ(Spaces(-2), "");
  EXPECT_EQ(ByteChar(0), "\0"s);
  // Values are cut to their low bits, not rejected: 256 leaves 0 and 0x141 leaves 0x41, 'A'. Le16
  // and Le32 put the low byte first, so 258 = 1 * 256 + 2 gives 02 01.
  EXPECT_EQ(ByteChar(256), "\0"s);
  EXPECT_EQ(ByteChar(-1), "\xff");
  EXPECT_EQ(ByteChar(0x141), "A");
  EXPECT_EQ(Le16(258), "\x02\x01");
  EXPECT_EQ(Le16(65536), "\0\0"s);
  EXPECT_EQ(Le16(-1), "\xff\xff");
  EXPECT_EQ(Le32(258), "\x02\x01\0\0"s);
  EXPECT_EQ(Le32(-2), "\xfe\xff\xff\xff");
  EXPECT_EQ(IntToDecimal(0), "0");
  EXPECT_EQ(IntToDecimal(42), "42");
  EXPECT_EQ(IntToDecimal(-7), "-7");
  EXPECT_EQ(IntToDecimal(2147483647), "2147483647");
  // The minimum has no positive int32_t counterpart, so a conversion that negates first would
  // overflow here.
  EXPECT_EQ(IntToDecimal(kNoFit), "-2147483648");
}

TEST(TextTest, AppendAndOverwrite) {
  std::string t = "ab";
  AppendText(t, "\0c"s);
  EXPECT_EQ(t, "ab\0c"s);
  AppendText(t, "");
  EXPECT_EQ(t, "ab\0c"s);

  // The target never changes length. The bytes written are the smallest of n, the size of s and
  // the room left, with n = 0 meaning no limit: for "abcd", 3, 5, "XYZ" that is min(5, 3, 2) = 2,
  // giving "abXY". A start outside the target changes nothing.
  struct Case {
    std::string target;
    int32_t start, n;
    std::string s, out;
  } cases[] = {
      {"abcd", 2, 1, "XY", "aXcd"},  {"abcd", 2, 0, "XY", "aXYd"}, {"abcd", 2, 9, "XY", "aXYd"},
      {"abcd", 3, 5, "XYZ", "abXY"}, {"abcd", 5, 1, "X", "abcd"},  {"abcd", 0, 1, "X", "abcd"},
      {"", 1, 1, "X", ""},           {"abcd", 1, 1, "", "abcd"},   {"  ", 2, 1, "\0"s, " \0"s},
  };
  // Copied by value because OverwriteAt modifies the target in place.
  for (Case c : cases) {
    OverwriteAt(c.target, c.start, c.n, c.s);
    EXPECT_EQ(c.target, c.out);
  }
}

// ParseNumber followed by RoundToInt, as every number of a definition is read.
TEST(TextTest, NumbersAsDefinitionsReadThem) {
  // The longest valid prefix counts and the rest is ignored: "&B102" reads binary 10, and "1e+"
  // falls back to 1. Prefixed numbers are signed 64-bit, so eight F digits are 4294967295, which
  // doesn't fit, while sixteen are -1. Only spaces may precede '&', and no sign may. "0x10", "inf"
  // and "nan" give 0, although strtod would accept them as numbers.
  struct Case {
    std::string text;
    int32_t expected;
  } cases[] = {
      {"&HFF", 255},
      {"&hff", 255},
      {"&O17", 15},
      {"&B101", 5},
      {"&B102", 2},
      {"&H1G", 1},
      {"&H", 0},
      {"&HFFFFFFFF", kNoFit},
      {"&HFFFFFFFFFFFFFFFF", -1},
      {"&H1FFFFFFFFFFFFFFFF", -1},  // the accumulator wraps modulo 2^64
      {"&H8000000000000000", kNoFit},
      {"12abc", 12},
      {"1e3", 1000},
      {".5", 0},
      {"1.5", 2},
      {"2.5", 2},
      {"-7", -7},
      {"-&H1", 0},
      {"", 0},
      {"   ", 0},
      {"  &H10", 16},
      {"\t&H10", 0},  // a tab leads to the decimal form
      {"&H 1F", 0},
      {"\t\n 42", 42},  // white space before a decimal number
      {"+3", 3},
      {"- 3", 0},
      {"5.", 5},
      {".", 0},
      {"1.2.3", 1},
      {"1e", 1},
      {"1e+", 1},
      {"2E-1x", 0},
      {"1e+2", 100},
      {"12,5", 12},
      {"abc", 0},
      {"&", 0},
      {"&X12", 0},
      {"1e400", kNoFit},
      {"-1e400", kNoFit},
      {"1e-400", 0},
      {"12\0"
       "3"s,
       12},
      {"2147483647", 2147483647},
      {"2147483648", kNoFit},
      {"-2147483648", kNoFit + 0},
      {"4294967295", kNoFit},
      {"0x10", 0},
      {"inf", 0},
      {"nan", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RoundToInt(ParseNumber(c.text)), c.expected) << "text: " << c.text;
}

TEST(TextTest, ParseNumberKeepsFullPrecision) {
  EXPECT_EQ(ParseNumber("0.1"), 0.1);
  EXPECT_EQ(ParseNumber("123456789.125"), 123456789.125);
  // The 5000 digits alone exceed the range of a double; only together with the exponent do they
  // leave ten digits before the point. Digits and exponent must therefore be combined before
  // conversion.
  EXPECT_EQ(ParseNumber(std::string(5000, '1') + "e-4990"), 1111111111.111111111111);
}

// The range applies to the rounded value: 2147483647.4 becomes 2147483647 and fits, while
// 2147483647.5 ties to the even 2147483648 and doesn't. 0.49999999999999994 catches rounding by
// adding 0.5, since that sum itself rounds up to 1.0.
TEST(TextTest, RoundToIntTiesToEvenAndFits) {
  struct Case {
    double x;
    int32_t expected;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {0.49999999999999994, 0},
      {2.6, 3},
      {-2.6, -3},
      {2147483647.4, 2147483647},
      {2147483647.5, kNoFit},
      {-2147483648.5, kNoFit},
      {-2147483648.4, kNoFit},
      {-2147483647.5, -2147483648},
      {-2147483649.0, kNoFit},
      {4294967295.0, kNoFit},
      {std::numeric_limits<double>::infinity(), kNoFit},
      {-std::numeric_limits<double>::infinity(), kNoFit},
      {std::numeric_limits<double>::quiet_NaN(), kNoFit},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundToInt(c.x), c.expected) << c.x;
}

TEST(TextTest, RoundToIntIgnoresTheFloatingPointMode) {
  const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  for (int mode : modes) {
    // Without a successful switch the checks below would run in the previous mode and prove
    // nothing.
    ASSERT_EQ(std::fesetround(mode), 0);
    EXPECT_EQ(RoundToInt(2.5), 2);
    EXPECT_EQ(RoundToInt(3.5), 4);
    EXPECT_EQ(RoundToInt(-2.5), -2);
    // A rounding that followed the mode would give 3 under FE_UPWARD.
    EXPECT_EQ(RoundToInt(2.4), 2);
    EXPECT_EQ(RoundToInt(-2.6), -3);
  }
  // The mode outlives the test body, so later tests on this thread would otherwise compute under
  // FE_TOWARDZERO, the last one set.
  std::fesetround(FE_TONEAREST);
}

// Digits only, within the count given and never past 18 (so no value overflows); a failure
// leaves the value as it was.
TEST(TextTest, ParseDigitsTakesOnlyBoundedDigits) {
  struct Case {
    std::string_view Text;
    size_t MaxDigits;
    bool Ok;
    int64_t Value;
  };
  // Leading zeros count towards the limit, so "0000042" fails at seven characters. Nineteen digits
  // are refused even where the value would fit in int64_t, as 10^18 does. The explicit length 2
  // keeps the zero byte in the view; otherwise it would be a valid "1".
  const Case cases[] = {
      {"0", 6, true, 0},
      {"000042", 6, true, 42},
      {"0000042", 6, false, -1},
      {"999999999999999999", 18, true, 999999999999999999},
      {"999999999999999999", 30, true, 999999999999999999},
      {"1000000000000000000", 30, false, -1},
      {"", 6, false, -1},
      {"-1", 6, false, -1},
      {"+1", 6, false, -1},
      {"1 ", 6, false, -1},
      {" 1", 6, false, -1},
      {"0x10", 6, false, -1},
      {std::string_view("1\0", 2), 6, false, -1},
  };
  for (const Case& c : cases) {
    // No digits-only text can produce -1, so finding it afterwards proves that a failed parse
    // didn't write to the output.
    int64_t value = -1;
    EXPECT_EQ(ParseDigits(c.Text, c.MaxDigits, value), c.Ok) << c.Text;
    EXPECT_EQ(value, c.Value) << c.Text;
  }
}

}  // namespace
}  // namespace polderix
