// The order names are listed in: case-insensitive, runs of digits compared by their value
// ("file9" before "file10"), with a stable tie-break so that the order is total.
#pragma once

#include <string_view>

namespace tavlio {

// <0, 0 or >0. Equal only for identical strings.
int naturalCompare(std::string_view a, std::string_view b);
inline bool naturalLess(std::string_view a, std::string_view b) {
  return naturalCompare(a, b) < 0;
}

}  // namespace tavlio
