/*
 * Takes the largest unit that fits the gap at least once, rounds down and lets the sign of the gap
 * choose the wording.
 */
#include "app/model/relative_date.h"

#include <cmath>

namespace tavlio {
namespace {

std::string count(long n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

std::string relativeDate(Date then, Date now) {
  double delta = now - then;
  bool future = delta < 0;
  double s = std::fabs(delta);
  if (s < 60)
    return "now";
  struct Unit {
    double seconds;
    const char* name;
  };
  // Largest first, because the loop stops at the first unit that fits: 13 days gives "1 week ago".
  static const Unit units[] = {{365 * 86400.0, "year"}, {30 * 86400.0, "month"},
                               {7 * 86400.0, "week"},   {86400.0, "day"},
                               {3600.0, "hour"},        {60.0, "minute"}};
  for (const auto& u : units) {
    if (s < u.seconds)
      continue;
    long n = long(s / u.seconds);
    // Whole days are counted, not midnights: 47 hours ago is still "yesterday".
    if (n == 1 && u.seconds == 86400.0)
      return future ? "tomorrow" : "yesterday";
    std::string text = count(n, u.name);
    return future ? "in " + text : text + " ago";
  }
  return "now";
}

}  // namespace tavlio
