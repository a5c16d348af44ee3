#include <gtest/gtest.h>

#include "screen/input/text_runs.h"

namespace tavlio {
namespace {

TEST(TextRuns, Utf8DecodesEveryPlaneAndReplacesBrokenSequences) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"h\xC3\xA9llo \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC", u"h\u00e9llo \u2713 \u65e5\u672c"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},        // stray byte
      {"\xC3", u"\uFFFD"},  // cut at the end
      {"\xE2\x9C"
       "x",
       u"\uFFFDx"},                 // cut before an ASCII byte
      {"\xC0\xAF", u"\uFFFD"},      // overlong
      {"\xED\xA0\x80", u"\uFFFD"},  // an encoded surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
}

TEST(TextRuns, SplitsIntoRunsOfSixteenUnits) {
  std::u16string forty(40, u'x');
  auto runs = splitTextRuns(forty);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].size(), 16u);
  EXPECT_EQ(runs[1].size(), 16u);
  EXPECT_EQ(runs[2].size(), 8u);
  EXPECT_TRUE(splitTextRuns(u"").empty());
  EXPECT_EQ(splitTextRuns(std::u16string(16, u'y')).size(), 1u);
}

TEST(TextRuns, NeverSplitsASurrogatePair) {
  // 15 letters, then a pair that would straddle the 16-unit boundary.
  std::u16string text = std::u16string(15, u'a') + u"\U0001F600" + u"b";
  auto runs = splitTextRuns(text);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::u16string(15, u'a'));
  EXPECT_EQ(runs[1], u"\U0001F600b");
  // A pair that ends exactly on the boundary stays whole in the first run.
  std::u16string exact = std::u16string(14, u'a') + u"\U0001F600" + u"c";
  runs = splitTextRuns(exact);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].size(), 16u);
  EXPECT_EQ(runs[1], u"c");
  // Nothing is lost or reordered for a long run of pairs.
  std::u16string pairs;
  for (int i = 0; i < 20; ++i)
    pairs += u"\U0001F680";
  std::u16string joined;
  for (const auto& r : splitTextRuns(pairs)) {
    EXPECT_LE(r.size(), 16u);
    EXPECT_EQ(r.size() % 2, 0u);
    joined += r;
  }
  EXPECT_EQ(joined, pairs);
}

TEST(TextRuns, CodePointsReplaceLoneSurrogates) {
  EXPECT_EQ(utf16ToCodePoints(u"a\U0001F600"), U"a\U0001F600");
  std::u16string lone = u"x";
  lone.push_back(char16_t(0xD83D));
  EXPECT_EQ(utf16ToCodePoints(lone), U"x\uFFFD");
  std::u16string lowFirst;
  lowFirst.push_back(char16_t(0xDE00));
  lowFirst.push_back(u'y');
  EXPECT_EQ(utf16ToCodePoints(lowFirst), U"\uFFFDy");
}

}  // namespace
}  // namespace tavlio
