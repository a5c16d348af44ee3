// The device list's "Last used ..." words: the largest whole unit, singular and plural,
// yesterday and tomorrow for one day, "now" under a minute.
#include <gtest/gtest.h>

#include "app/model/relative_date.h"

namespace tavlio {
namespace {

TEST(RelativeDateTest, LargestWholeUnitInWords) {
  const Date now = 800'000'000;
  struct Case {
    double ago;
    const char* text;
  };
  for (const auto& c :
       {Case{0, "now"}, Case{59, "now"}, Case{60, "1 minute ago"}, Case{150, "2 minutes ago"},
        Case{3600, "1 hour ago"}, Case{86400 * 1.5, "yesterday"}, Case{86400 * 3, "3 days ago"},
        Case{86400 * 8, "1 week ago"}, Case{86400 * 65, "2 months ago"},
        Case{86400 * 800, "2 years ago"}, Case{-7200, "in 2 hours"}, Case{-86400, "tomorrow"}}) {
    EXPECT_EQ(relativeDate(now - c.ago, now), c.text) << c.ago;
  }
}

}  // namespace
}  // namespace tavlio
