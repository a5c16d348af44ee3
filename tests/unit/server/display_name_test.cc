/*
 * Table tests for displayName, which drops control and direction characters from a name, replaces
 * invalid UTF-8 and cuts the result at 64 code points. A second test checks that describeStatus
 * cleans a connected phone's name too.
 */
#include <gtest/gtest.h>

#include "server/host_server.h"

namespace tavlio {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

TEST(ServerDisplayNameTest, Table) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Invalid sequences give one U+FFFD per byte here: C0 AF gives two, ED A0 80 three. The literals
  // are split after a hex escape because the escape would take a following "b" as another digit.
  // Removal comes before the cut, so ten dropped characters leave room for 64 letters.
  const Case cases[] = {
      {"plain", "Alice's iPhone", "Alice's iPhone"},
      {"empty", "", ""},
      {"C0 controls and DEL", "A\tB\nC\x1b[31mD\x7f", "ABC[31mD"},
      {"C1 controls", "A\u0085B\u009BC", "ABC"},
      {"bidi overrides", "evil\u202Etxt.exe\u202C", "eviltxt.exe"},
      {"embeddings and isolates", "\u202Aa\u202Bb\u2066c\u2067d\u2068e\u2069", "abcde"},
      {"marks", "x\u200Ey\u200Fz", "xyz"},
      {"other format characters kept", "a\u200Db", "a\u200Db"},
      {"multibyte kept", "Zoë 📱 東京", "Zoë 📱 東京"},
      {"invalid bytes replaced",
       "a\xff"
       "b\xc3",
       "a\uFFFDb\uFFFD"},
      {"overlong and surrogate",
       "\xc0\xaf"
       "x\xed\xa0\x80",
       "\uFFFD\uFFFDx\uFFFD\uFFFD\uFFFD"},
      {"cut at 64 ascii", repeat("a", 70), repeat("a", 64)},
      {"cut at 64 code points, never mid-sequence", repeat("é", 70), repeat("é", 64)},
      {"cut counts emoji as one", repeat("📱", 65), repeat("📱", 64)},
      {"removed characters do not count", repeat("\u202E", 10) + repeat("b", 64), repeat("b", 64)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(displayName(c.in), c.out) << c.what;
}

TEST(ServerDescribeStatusTest, ShowsSafeName) {
  EXPECT_EQ(describeStatus(StatusStarting{}), "starting");
  EXPECT_EQ(describeStatus(StatusReady{}), "ready");
  EXPECT_EQ(describeStatus(StatusConnected{"A\u202EB"}), "connected to AB");
  EXPECT_EQ(describeStatus(StatusFailed{"port busy"}), "failed: port busy");
}

}  // namespace
}  // namespace tavlio
