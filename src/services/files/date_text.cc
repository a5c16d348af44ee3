#include "services/files/date_text.h"

#include <cmath>
#include <cstdio>

namespace tavlio {

std::string formatDateText(const std::tm& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d at %02d.%02d.%02d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string localDateText(double unixSeconds) {
  std::time_t seconds = std::time_t(std::floor(unixSeconds));
  std::tm local{};
  localtime_r(&seconds, &local);
  return formatDateText(local);
}

}  // namespace tavlio
