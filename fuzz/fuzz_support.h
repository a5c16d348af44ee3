// Shared by the fuzz targets and the seed maker: fixed keys, frame building and the in-memory
// stream the framing targets drive. Single-threaded, like the targets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/byte_stream.h"
#include "base/bytes.h"
#include "protocol/secret.h"

namespace tavlio::fuzz {

// Keys of the sealed-frame target: the phone seals with the first, the host with the second.
inline SymmetricKey fixedKey(uint8_t seed) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = uint8_t(seed + i * 7);
  return SymmetricKey(b.data());
}
inline constexpr uint8_t kPhoneKeySeed = 0x11;
inline constexpr uint8_t kHostKeySeed = 0x83;

// type byte, u32 BE length, payload.
inline Bytes frame(uint8_t type, ByteView payload) {
  Bytes out;
  out.reserve(5 + payload.size());
  out.push_back(type);
  putU32BE(out, uint32_t(payload.size()));
  append(out, payload);
  return out;
}

// The decoders fuzz_records picks from with its first byte, in that order.
inline constexpr std::string_view kRecordDecoders[] = {
    "ClientHandshake", "HostHandshake", "ClientProof",    "HandshakeFailure", "Authorized",
    "SessionConfig",   "StreamInfo",    "AudioFormat",    "PointerState",     "TextFocus",
    "ProbeResult",     "WindowControl", "WindowControls", "ControlPress",     "AppInfo",
    "AppList",         "AppActivation", "AppAction",      "AppActions",       "AppActionRequest",
    "FolderRequest",   "FolderEntry",   "FolderListing",  "FileRequest",      "FileOffer",
    "FileEnd",         "ClipboardItem", "Notice",         "MacAlert",         "MacStatus",
    "CameraStatus",    "InputEvent",    "videoFormat",    "videoFrame",       "audioChunk",
    "fileChunk",
};
inline constexpr size_t kRecordDecoderCount = std::size(kRecordDecoders);

inline std::optional<uint8_t> recordDecoderIndex(std::string_view name) {
  for (size_t i = 0; i < kRecordDecoderCount; ++i) {
    if (kRecordDecoders[i] == name)
      return uint8_t(i);
  }
  return std::nullopt;
}

// A ByteStream in memory: the target pushes received bytes with deliver(); sent bytes pile up in
// `sent` and their completions run on the next idle pass of `post`.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

  bool isRemote() const override { return false; }
  void start() override {
    if (onReady)
      onReady();
  }
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override {
    append(sent, data);
    if (completion)
      post_([completion = std::move(completion)] { completion(std::nullopt); });
  }
  void close() override {
    if (closed_)
      return;
    closed_ = true;
    if (auto handler = std::move(onClose))
      handler(std::nullopt);
  }

  void deliver(Bytes data) {
    if (!closed_ && onData && !data.empty())
      onData(std::move(data));
  }
  bool closed() const { return closed_; }

  Bytes sent;

 private:
  std::function<void(std::function<void()>)> post_;
  bool closed_ = false;
};

}  // namespace tavlio::fuzz
