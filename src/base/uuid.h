// RFC 4122 UUIDs: random version 4, parsing in either case, upper-case 8-4-4-4-12 text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tavlio {

class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  explicit Uuid(const std::array<uint8_t, 16>& b) : b_(b) {}

  static Uuid random();
  static std::optional<Uuid> parse(std::string_view text);
  static std::optional<Uuid> fromBytes(ByteView b);  // exactly 16 bytes

  std::string string() const;  // upper case
  const std::array<uint8_t, 16>& bytes() const { return b_; }
  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> b_{};
};

}  // namespace tavlio
