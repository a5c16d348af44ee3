#include "services/files/natural_order.h"

#include <cstdint>

namespace tavlio {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
char fold(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Compares the two names ignoring case and leading zeros; 0 when they differ only in those.
int primaryCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0')
        ++si;
      while (sj < b.size() && b[sj] == '0')
        ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && isDigit(a[ei]))
        ++ei;
      while (ej < b.size() && isDigit(b[ej]))
        ++ej;
      // Without leading zeros, a longer run is a larger number; equal lengths compare by digits.
      if (ei - si != ej - sj)
        return ei - si < ej - sj ? -1 : 1;
      int digits = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
      if (digits != 0)
        return digits < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    unsigned char ca = uint8_t(fold(a[i])), cb = uint8_t(fold(b[j]));
    if (ca != cb)
      return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size())
    return 0;
  return i == a.size() ? -1 : 1;
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b) {
  if (int primary = primaryCompare(a, b); primary != 0)
    return primary;
  // Same words and numbers: fewer leading zeros, then upper case, first; then plain bytes.
  if (a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  int bytes = a.compare(b);
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

}  // namespace tavlio
