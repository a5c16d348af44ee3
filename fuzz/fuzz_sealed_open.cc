// Opening sealed frames. The whole input is first opened as one sealed frame with the phone's
// fixed key. Then it is read as a script of steps driving a FramedConnection that has the fixed
// ciphers installed; each step is an op byte, a length byte n and n body bytes:
//   op % 5 == 0  the phone seals the body (inner type byte, then payload) and sends it as sealed
//   op % 5 == 1  the same, with one bit of the sealed bytes flipped (op selects the bit)
//   op % 5 == 2  the body is sent as raw bytes (the reference below gives up after this)
//   op % 5 == 3  a plain handshakeFailed frame with the body as its payload
//   op % 5 == 4  a plain frame whose type is the body's first byte
// Delivered messages, the close and the host's sealed echo of every message must match.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/sim_scheduler.h"
#include "fuzz_support.h"
#include "protocol/frame_cipher.h"
#include "protocol/framed_connection.h"
#include "protocol/message_type.h"

namespace tavlio::fuzz {
namespace {

struct Message {
  uint8_t type;
  Bytes payload;
  bool operator==(const Message&) const = default;
};

void openOne(ByteView sealed) {
  FrameCipher cipher(fixedKey(kPhoneKeySeed));
  Result<Bytes, CipherError> opened = cipher.open(sealed);
  if (!opened.ok()) {
    if (cipher.counter() != 0)
      __builtin_trap();  // a failed open leaves the counter alone
    return;
  }
  if (cipher.counter() != 1 || sealed.size() != opened->size() + 16)
    __builtin_trap();
  FrameCipher again(fixedKey(kPhoneKeySeed));
  Result<Bytes, CipherError> resealed = again.seal(*opened);
  if (!resealed.ok() || *resealed != Bytes(sealed.begin(), sealed.end()))
    __builtin_trap();
}

void runScript(const uint8_t* data, size_t size) {
  SimScheduler scheduler;
  std::shared_ptr<SimQueue> queue = scheduler.makeQueue("kestrow.net");
  auto memory = std::make_unique<MemoryStream>(
      [queue](std::function<void()> fn) { queue->async(std::move(fn)); });
  MemoryStream* peer = memory.get();
  auto connection = std::make_shared<FramedConnection>(std::move(memory), queue);
  connection->installCiphers(FrameCipher(fixedKey(kHostKeySeed)),
                             FrameCipher(fixedKey(kPhoneKeySeed)));
  FrameCipher phoneSeal(fixedKey(kPhoneKeySeed));

  std::vector<Message> delivered;
  int closes = 0;
  connection->onMessage = [&](MessageType type, Bytes payload) {
    if (closes != 0)
      __builtin_trap();
    delivered.push_back({uint8_t(type), payload});
    connection->send(type, payload);
  };
  connection->onClose = [&](std::optional<StreamError> error) {
    ++closes;
    if (error)
      __builtin_trap();
  };
  connection->start();

  // The reference: what handling one frame after keys must do, with its own receive cipher.
  std::vector<Message> expected;
  bool expectClosed = false;
  bool modelled = true;
  FrameCipher modelReceive(fixedKey(kPhoneKeySeed));
  auto expectFrame = [&](uint8_t type, ByteView payload) {
    if (type == uint8_t(MessageType::handshakeFailed)) {
      expected.push_back({type, Bytes(payload.begin(), payload.end())});
      return;
    }
    if (type != uint8_t(MessageType::sealed)) {
      expectClosed = true;  // after keys only handshakeFailed may travel in the clear
      return;
    }
    Result<Bytes, CipherError> plain = modelReceive.open(payload);
    if (!plain.ok() || plain->empty()) {
      expectClosed = true;
      return;
    }
    if (messageTypeFromByte((*plain)[0]))
      expected.push_back({(*plain)[0], Bytes(plain->begin() + 1, plain->end())});
  };
  auto send = [&](uint8_t type, ByteView payload) {
    if (modelled)
      expectFrame(type, payload);
    peer->deliver(frame(type, payload));
  };

  size_t pos = 0;
  while (pos + 2 <= size && !peer->closed()) {
    uint8_t op = data[pos];
    size_t n = std::min<size_t>(data[pos + 1], size - pos - 2);
    ByteView body(data + pos + 2, n);
    pos += 2 + n;
    switch (op % 5) {
      case 0:
      case 1: {
        Result<Bytes, CipherError> sealed = phoneSeal.seal(body);
        if (!sealed.ok())
          __builtin_trap();
        if (op % 5 == 1) {
          size_t bit = size_t(op / 5) % (sealed->size() * 8);
          (*sealed)[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
        send(uint8_t(MessageType::sealed), *sealed);
        break;
      }
      case 2:
        modelled = false;
        peer->deliver(Bytes(body.begin(), body.end()));
        break;
      case 3:
        send(uint8_t(MessageType::handshakeFailed), body);
        break;
      case 4:
        send(body.empty() ? 0 : body[0], body);
        break;
    }
    scheduler.runUntilIdle();
    if (modelled && expectClosed != connection->isClosed())
      __builtin_trap();
  }
  scheduler.runUntilIdle();

  if (modelled && delivered != expected)
    __builtin_trap();
  if (closes != (connection->isClosed() ? 1 : 0))
    __builtin_trap();

  // The host sealed its echo of every delivered message, in order, with its own counter.
  FrameCipher phoneOpen(fixedKey(kHostKeySeed));
  ByteView sent(peer->sent);
  size_t at = 0;
  for (const Message& m : delivered) {
    if (sent.size() - at < 5 || sent[at] != uint8_t(MessageType::sealed))
      __builtin_trap();
    uint32_t length = readU32BE(sent.data() + at + 1);
    if (sent.size() - at - 5 < length)
      __builtin_trap();
    Result<Bytes, CipherError> plain = phoneOpen.open(sent.subspan(at + 5, length));
    if (!plain.ok() || plain->empty() || (*plain)[0] != m.type ||
        !std::equal(plain->begin() + 1, plain->end(), m.payload.begin(), m.payload.end()))
      __builtin_trap();
    at += 5 + length;
  }
  if (at != sent.size() || connection->pendingVideoFrames() != 0)
    __builtin_trap();

  connection->close();
  if (closes != 1)
    __builtin_trap();
}

}  // namespace
}  // namespace tavlio::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavlio::fuzz::openOne(tavlio::ByteView(data, size));
  tavlio::fuzz::runScript(data, size);
  return 0;
}
