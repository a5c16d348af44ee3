// The file-name sanitiser: whatever a phone offers, the result is one safe path component. The
// first byte picks the byte limit (a few short limits, else the full 255), the rest is the name.
// Also checked: numbered candidates of a safe name stay safe and within the limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/files/file_names.h"
#include "base/utf8_text.h"

namespace {

bool isSafeComponent(std::string_view name, size_t maxBytes) {
  return !name.empty() && name.size() <= maxBytes && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != "." && name != ".." &&
         name[0] != '.' && tavlio::isValidUtf8(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  constexpr size_t kLimits[] = {8, 16, 40, 64};
  const size_t maxBytes = data[0] < 16 ? kLimits[data[0] % 4] : tavlio::kMaxNameBytes;
  std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string safe = tavlio::safeNameComponent(raw, "Received file", maxBytes);
  if (!isSafeComponent(safe, maxBytes))
    __builtin_trap();
  // Sanitising is idempotent: a safe name passes unchanged.
  if (tavlio::safeNameComponent(safe, "Received file", maxBytes) != safe)
    __builtin_trap();

  tavlio::NameParts parts = tavlio::splitExtension(safe);
  for (int n : {1, 2, 10, 1000000}) {
    std::string candidate = tavlio::numberedName(parts, n, maxBytes);
    if (!isSafeComponent(candidate, maxBytes))
      __builtin_trap();
  }
  return 0;
}
