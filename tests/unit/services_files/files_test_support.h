// Test doubles for the files tests: an output and a link that record what was sent.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/json_codec.h"
#include "services/files/file_chunk.h"
#include "services/files/message_link.h"
#include "session/components.h"

namespace tavlio::testing_support {

struct Sent {
  MessageType type;
  Bytes payload;
};

inline std::vector<Notice> noticesIn(const std::vector<Sent>& sent) {
  std::vector<Notice> out;
  for (const Sent& s : sent) {
    if (s.type == MessageType::notice)
      if (auto notice = decodeRecord<Notice>(s.payload))
        out.push_back(*notice);
  }
  return out;
}

inline std::vector<FileOffer> offersIn(const std::vector<Sent>& sent) {
  std::vector<FileOffer> out;
  for (const Sent& s : sent) {
    if (s.type == MessageType::fileOffer)
      if (auto offer = decodeRecord<FileOffer>(s.payload))
        out.push_back(*offer);
  }
  return out;
}

// The bytes of the file sent under `id`, joined from its chunks.
inline Bytes chunkBytes(const std::vector<Sent>& sent, const Uuid& id) {
  Bytes out;
  for (const Sent& s : sent) {
    if (s.type != MessageType::fileChunk)
      continue;
    auto chunk = parseFileChunk(s.payload);
    if (chunk && chunk->id == id)
      append(out, chunk->data);
  }
  return out;
}

class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    std::lock_guard guard(lock_);
    sent_.push_back({type, std::move(payload)});
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<Sent> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Sent> sent_;
};

// Records messages; completions run at once, or are held until release() when holding.
class RecordingLink : public MessageLink {
 public:
  void send(MessageType type, ByteView payload, std::function<void()> completion) override {
    sent.push_back({type, Bytes(payload.begin(), payload.end())});
    if (!completion)
      return;
    if (hold)
      held.push_back(std::move(completion));
    else
      completion();
  }
  // Runs the oldest held completion; false when none is held.
  bool releaseOne() {
    if (held.empty())
      return false;
    auto completion = std::move(held.front());
    held.erase(held.begin());
    completion();
    return true;
  }
  int count(MessageType type) const {
    int n = 0;
    for (const Sent& s : sent)
      n += s.type == type;
    return n;
  }
  bool hold = false;
  std::vector<Sent> sent;
  std::vector<std::function<void()>> held;
};

inline Bytes patternBytes(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = uint8_t(i * 31 + (i >> 8));
  return out;
}

}  // namespace tavlio::testing_support
