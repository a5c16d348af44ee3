// Dates in the names of screenshot and photo files: "yyyy-MM-dd 'at' HH.mm.ss", for example
// "2025-03-04 at 09.05.07".
#pragma once

#include <ctime>
#include <string>

namespace tavlio {

std::string formatDateText(const std::tm& local);
// The date text of `unixSeconds` in the computer's time zone.
std::string localDateText(double unixSeconds);

}  // namespace tavlio
