// FramedConnection: typed, sealed messages over one ByteStream. Frames are type byte, u32 BE
// length, payload (at most 64 MiB); once ciphers are installed every frame but handshakeFailed is
// sealed. Used from its owner's queue only; pendingVideoFrames() may be read from any thread.
// Must be owned by a std::shared_ptr: the stream's callbacks and send completions hold it weakly.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/byte_stream.h"
#include "base/bytes.h"
#include "base/serial_queue.h"
#include "protocol/frame_cipher.h"
#include "protocol/message_type.h"

namespace tavlio {

inline constexpr uint32_t kMaxFrameLength = 67108864;

class FramedConnection;

// One outgoing message laid out in its final send buffer: the frame header, on a sealed
// connection the inner type byte, the payload, and room for the tag. Made by
// FramedConnection::makeFrame, filled through payload(), handed to FramedConnection::send; the
// payload is sealed where it lies, so the bytes written into payload() are the only copy made
// between the caller and the transport.
class OutgoingFrame {
 public:
  MessageType type() const { return type_; }
  // Exactly the payload size asked for (zero-filled until written).
  std::span<uint8_t> payload() { return {buffer_.data() + payloadOffset(), payloadSize_}; }

 private:
  friend class FramedConnection;
  OutgoingFrame(MessageType type, size_t payloadSize, bool sealed);
  size_t payloadOffset() const;

  MessageType type_;
  size_t payloadSize_;
  bool sealed_;  // laid out for a sealed connection
  Bytes buffer_;
};

class FramedConnection : public std::enable_shared_from_this<FramedConnection> {
 public:
  FramedConnection(std::unique_ptr<ByteStream> stream, std::shared_ptr<SerialQueue> queue);
  ~FramedConnection();

  std::function<void()> onReady;
  std::function<void(MessageType, Bytes)> onMessage;
  std::function<void(std::optional<StreamError>)> onClose;

  // Installs the stream callbacks (holding this weakly) and starts the stream.
  void start();
  // Sends one message; completion runs on the queue once the stream wrote it, never on failure.
  // The payload is copied once, into the frame buffer that is sealed in place and sent.
  void send(MessageType type, ByteView payload, std::function<void()> completion = nullptr);
  // A frame for `payloadSize` bytes to be written in place, laid out for this connection's
  // sealing as it is now; send it from the same queue item (a frame made before the ciphers
  // were installed is copied once into the sealed layout). nullopt when the message would be
  // too long for a frame (send() would refuse it).
  std::optional<OutgoingFrame> makeFrame(MessageType type, size_t payloadSize) const;
  void send(OutgoingFrame frame, std::function<void()> completion = nullptr);
  void close();
  // Both ciphers together, at admission; never removed.
  void installCiphers(FrameCipher sendCipher, FrameCipher receiveCipher);
  bool hasCiphers() const { return sendCipher_.has_value(); }

  // Before keys, frames longer than this close the connection (handshake records are small);
  // kMaxFrameLength applies after keys. 0 means no separate limit.
  void setPreKeyFrameLimit(uint32_t limit) { preKeyLimit_ = limit; }

  int pendingVideoFrames() const;
  bool isClosed() const { return closed_; }
  ByteStream& stream() { return *stream_; }
  const ByteStream& stream() const { return *stream_; }

 private:
  void receive(Bytes data);
  // Handles the frame of `length` payload bytes at consumed_ (already past its header check);
  // advances consumed_ before anything is delivered.
  void takeFrame(uint32_t length);
  // Writes the header, seals in place when keys are in force, counts video, hands to the stream.
  void sendFrame(MessageType type, Bytes frame, std::function<void()> completion);
  void closeWith(std::optional<StreamError> error);

  std::unique_ptr<ByteStream> stream_;
  std::shared_ptr<SerialQueue> queue_;
  mutable std::mutex lock_;
  int pendingVideoFrames_ = 0;
  bool closed_ = false;
  std::optional<FrameCipher> sendCipher_;
  std::optional<FrameCipher> receiveCipher_;
  Bytes buffer_;
  size_t consumed_ = 0;  // bytes at the front of buffer_ already cut into frames
  uint32_t preKeyLimit_ = 0;
};

}  // namespace tavlio
