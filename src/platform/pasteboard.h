// Pasteboard: the system's general clipboard, for plain-text sync with the phone.
// Thread-safe; the clipboard sync calls it from the main queue. changeCount() is cheap (no round
// trip); types() and string() may wait a bounded time for the clipboard's owner to answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlio {

// Type identifiers that keep a clipboard change on this computer: the copying app marked the
// content as a secret or as transient, or a password manager hinted "secret".
inline constexpr const char* kConcealedType = "org.nspasteboard.ConcealedType";
inline constexpr const char* kTransientType = "org.nspasteboard.TransientType";
inline constexpr const char* kPasswordManagerHintType = "x-kde-passwordManagerHint";

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  // Advances whenever the clipboard's content changes, including through setString.
  virtual int64_t changeCount() = 0;
  // The type identifiers the current content is offered in. kPasswordManagerHintType is listed
  // only when the hint says "secret".
  virtual std::vector<std::string> types() = 0;
  // The content as plain UTF-8 text; nullopt when there is no text.
  virtual std::optional<std::string> string() = 0;
  // Replaces the whole clipboard with `text`; changeCount() has advanced on return. False when
  // the clipboard could not be taken.
  virtual bool setString(const std::string& text) = 0;
};

}  // namespace tavlio
