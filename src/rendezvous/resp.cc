/*
 * Builds commands as bytes and turns reply bytes back into values. Each attempt starts at the last
 * consumed offset and works on a local position, which is committed once a whole value has been
 * read. A half-received reply is therefore parsed again from its start after more bytes are fed.
 */
#include "rendezvous/resp.h"

#include <charconv>

namespace tavlio::rendezvous {

// Lengths count bytes, so arguments may hold spaces or line breaks: {"GET", "a"} becomes *2, $3,
// GET, $1, a, each ended by CRLF.
std::string respCommand(const std::vector<std::string>& parts) {
  std::string out = "*" + std::to_string(parts.size()) + "\r\n";
  for (const auto& p : parts) {
    out += "$" + std::to_string(p.size()) + "\r\n";
    out += p;
    out += "\r\n";
  }
  return out;
}

bool RespParser::line(size_t& pos, std::string& out) {
  size_t end = buffer_.find("\r\n", pos);
  if (end == std::string::npos) {
    // A header still without CRLF after 1024 bytes is a protocol error, which bounds the wait for
    // a line end.
    if (buffer_.size() - pos > 1024)
      failed_ = true;
    return false;
  }
  out = buffer_.substr(pos, end - pos);
  pos = end + 2;
  return true;
}

bool RespParser::parse(size_t& pos, RespValue& out, int depth) {
  if (pos >= buffer_.size())
    return false;
  // The outermost value has depth 0, so a value inside five nested arrays fails; this bounds the
  // recursion.
  if (depth > 4) {
    failed_ = true;
    return false;
  }
  char kind = buffer_[pos++];
  std::string head;
  if (!line(pos, head))
    return false;
  auto number = [&](int64_t& n) {
    auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), n);
    // The whole header must be digits with an optional minus: "12x" stops early and fails.
    if (ec != std::errc() || end != head.data() + head.size() || head.empty()) {
      failed_ = true;
      return false;
    }
    return true;
  };
  switch (kind) {
    case '+':
    case '-':
      out.kind = kind == '+' ? RespValue::Kind::simple : RespValue::Kind::error;
      out.text = std::move(head);
      return true;
    case ':':
      out.kind = RespValue::Kind::integer;
      return number(out.integer);
    case '$': {
      int64_t n = 0;
      if (!number(n))
        return false;
      if (n < 0) {
        out.kind = RespValue::Kind::nil;
        return true;
      }
      if (size_t(n) > kMaxBulk) {
        failed_ = true;
        return false;
      }
      // Waits for the payload and its CRLF together, so the compare below stays inside the buffer.
      if (buffer_.size() - pos < size_t(n) + 2)
        return false;
      if (buffer_.compare(pos + size_t(n), 2, "\r\n") != 0) {
        failed_ = true;
        return false;
      }
      out.kind = RespValue::Kind::bulk;
      out.text = buffer_.substr(pos, size_t(n));
      pos += size_t(n) + 2;
      return true;
    }
    case '*': {
      int64_t n = 0;
      if (!number(n))
        return false;
      if (n < 0) {
        out.kind = RespValue::Kind::nil;
        return true;
      }
      if (n > kMaxItems) {
        failed_ = true;
        return false;
      }
      out.kind = RespValue::Kind::array;
      out.items.resize(size_t(n));
      for (auto& item : out.items)
        if (!parse(pos, item, depth + 1))
          return false;
      return true;
    }
    default:
      failed_ = true;
      return false;
  }
}

std::optional<RespValue> RespParser::next() {
  if (failed_)
    return std::nullopt;
  size_t pos = offset_;
  RespValue value;
  if (!parse(pos, value, 0))
    return std::nullopt;
  offset_ = pos;
  // Erasing moves the remaining bytes, so it waits until everything is consumed or the consumed
  // part is both over 64 KiB and more than half: 70000 of 100000 qualifies.
  if (offset_ == buffer_.size() || (offset_ > 65536 && offset_ * 2 > buffer_.size())) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  return value;
}

}  // namespace tavlio::rendezvous
