// The frame cutter of FramedConnection, before keys. Input layout:
//   byte 0        bits 0-2: number k of chunk-size bytes; bit 3: close the connection when a
//                 goodbye arrives; bit 4: a pre-key frame limit of 64 bytes
//   bytes 1..k    chunk sizes, used in turn (0 means everything that is left)
//   rest          the bytes the peer sends
// The messages delivered, whether and when the connection closes, and the bytes it echoes back
// must match a straightforward reference cutter run over the whole input at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/sim_scheduler.h"
#include "fuzz_support.h"
#include "protocol/framed_connection.h"
#include "protocol/message_type.h"

namespace tavlio::fuzz {
namespace {

struct Message {
  uint8_t type;
  Bytes payload;
  bool operator==(const Message&) const = default;
};

struct Expected {
  std::vector<Message> delivered;
  bool closed = false;
};

Expected referenceCut(ByteView in, bool closeOnGoodbye, uint32_t preKeyLimit) {
  Expected e;
  size_t pos = 0;
  while (in.size() - pos >= 5) {
    uint32_t length = readU32BE(in.data() + pos + 1);
    if (length > kMaxFrameLength || (preKeyLimit != 0 && length > preKeyLimit)) {
      e.closed = true;
      break;
    }
    if (in.size() - pos - 5 < length)
      break;
    uint8_t type = in[pos];
    ByteView payload = in.subspan(pos + 5, length);
    pos += 5 + length;
    if (!messageTypeFromByte(type))
      continue;
    e.delivered.push_back({type, Bytes(payload.begin(), payload.end())});
    if (closeOnGoodbye && type == uint8_t(MessageType::goodbye)) {
      e.closed = true;
      break;
    }
  }
  return e;
}

void run(const uint8_t* data, size_t size) {
  if (size == 0)
    return;
  const uint8_t options = data[0];
  const size_t sizeCount = std::min<size_t>(options & 7, size - 1);
  const bool closeOnGoodbye = options & 8;
  const uint32_t preKeyLimit = (options & 16) ? 64 : 0;
  ByteView chunkSizes(data + 1, sizeCount);
  ByteView stream(data + 1 + sizeCount, size - 1 - sizeCount);

  SimScheduler scheduler;
  std::shared_ptr<SimQueue> queue = scheduler.makeQueue("kestrow.net");
  auto memory = std::make_unique<MemoryStream>(
      [queue](std::function<void()> fn) { queue->async(std::move(fn)); });
  MemoryStream* peer = memory.get();
  auto connection = std::make_shared<FramedConnection>(std::move(memory), queue);
  connection->setPreKeyFrameLimit(preKeyLimit);

  std::vector<Message> delivered;
  int closes = 0;
  bool errorOnClose = false;
  connection->onMessage = [&](MessageType type, Bytes payload) {
    if (closes != 0)
      __builtin_trap();  // nothing is delivered after the close
    delivered.push_back({uint8_t(type), payload});
    connection->send(type, payload);
    if (closeOnGoodbye && type == MessageType::goodbye)
      connection->close();
  };
  connection->onClose = [&](std::optional<StreamError> error) {
    ++closes;
    errorOnClose = errorOnClose || error.has_value();
  };
  connection->start();

  size_t pos = 0, turn = 0;
  while (pos < stream.size() && !peer->closed()) {
    size_t n = stream.size() - pos;
    if (!chunkSizes.empty()) {
      uint8_t wanted = chunkSizes[turn++ % chunkSizes.size()];
      if (wanted != 0)
        n = std::min<size_t>(n, wanted);
    }
    peer->deliver(Bytes(stream.begin() + pos, stream.begin() + pos + n));
    pos += n;
    scheduler.runUntilIdle();
  }
  scheduler.runUntilIdle();

  Expected expected = referenceCut(stream, closeOnGoodbye, preKeyLimit);
  if (delivered != expected.delivered)
    __builtin_trap();
  if (connection->isClosed() != expected.closed || closes != (expected.closed ? 1 : 0))
    __builtin_trap();
  if (errorOnClose)
    __builtin_trap();
  // Every delivered message was echoed, unsealed, in order.
  Bytes echoed;
  for (const Message& m : expected.delivered)
    append(echoed, frame(m.type, m.payload));
  if (peer->sent != echoed)
    __builtin_trap();
  if (connection->pendingVideoFrames() != 0)
    __builtin_trap();

  connection->close();
  connection->close();
  if (closes != 1)
    __builtin_trap();
}

}  // namespace
}  // namespace tavlio::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlio::fuzz::run(data, size);
  return 0;
}
