// RESP, the protocol Redis speaks: commands out as arrays of bulk strings, replies in as
// values parsed incrementally from whatever bytes have come. Pure; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlio::rendezvous {

struct RespValue {
  enum class Kind { simple, error, integer, bulk, nil, array };
  Kind kind = Kind::nil;
  std::string text;  // simple, error, bulk
  int64_t integer = 0;
  std::vector<RespValue> items;  // array
};

std::string respCommand(const std::vector<std::string>& parts);

class RespParser {
 public:
  static constexpr size_t kMaxBulk = 16 << 20;
  static constexpr int64_t kMaxItems = 1 << 16;

  void feed(const char* data, size_t size) { buffer_.append(data, size); }
  // The next complete value, or nothing until more bytes come. A protocol error makes failed()
  // true for good.
  std::optional<RespValue> next();
  bool failed() const { return failed_; }
  size_t buffered() const { return buffer_.size() - offset_; }

 private:
  // Parses the value at `pos`; false when it is incomplete (or bad: failed_ is set).
  bool parse(size_t& pos, RespValue& out, int depth);
  bool line(size_t& pos, std::string& out);

  std::string buffer_;
  size_t offset_ = 0;
  bool failed_ = false;
};

}  // namespace tavlio::rendezvous
