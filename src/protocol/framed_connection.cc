#include "protocol/framed_connection.h"

#include <algorithm>

namespace tavlio {
namespace {

constexpr size_t kHeaderSize = 5;
constexpr size_t kTagSize = FrameCipher::kTagSize;
constexpr uint8_t kHandshakeFailedByte = uint8_t(MessageType::handshakeFailed);
constexpr uint8_t kSealedByte = uint8_t(MessageType::sealed);
// The largest frame whose buffer is reserved in full when its header arrives.
constexpr uint32_t kMaxReserveAhead = 8 * 1024 * 1024;

// Called at the end of a stream callback: if the handlers dropped every other reference, the
// connection (and with it the stream) ends its life on a fresh stack, not inside the stream's
// own callback.
void releaseLater(std::shared_ptr<FramedConnection> self, SerialQueue& queue) {
  if (self.use_count() == 1)
    queue.async([keep = std::move(self)] {});
}

bool isCountedVideo(MessageType type) {
  return type == MessageType::videoFrame || type == MessageType::cameraFrame;
}

}  // namespace

FramedConnection::FramedConnection(std::unique_ptr<ByteStream> stream,
                                   std::shared_ptr<SerialQueue> queue)
    : stream_(std::move(stream)), queue_(std::move(queue)) {}

FramedConnection::~FramedConnection() {
  if (!stream_)
    return;
  // The stream must not call back into a connection that no longer exists.
  stream_->onReady = nullptr;
  stream_->onData = nullptr;
  stream_->onClose = nullptr;
  if (!closed_) {
    closed_ = true;
    stream_->close();
  }
}

void FramedConnection::start() {
  std::weak_ptr<FramedConnection> weak = weak_from_this();
  stream_->onReady = [weak, queue = queue_] {
    std::shared_ptr<FramedConnection> self = weak.lock();
    if (!self)
      return;
    if (!self->closed_ && self->onReady)
      self->onReady();
    releaseLater(std::move(self), *queue);
  };
  stream_->onData = [weak, queue = queue_](Bytes data) {
    std::shared_ptr<FramedConnection> self = weak.lock();
    if (!self)
      return;
    self->receive(std::move(data));
    releaseLater(std::move(self), *queue);
  };
  stream_->onClose = [weak, queue = queue_](std::optional<StreamError> error) {
    std::shared_ptr<FramedConnection> self = weak.lock();
    if (!self)
      return;
    self->closeWith(std::move(error));
    releaseLater(std::move(self), *queue);
  };
  stream_->start();
}

void FramedConnection::close() {
  closeWith(std::nullopt);
}

void FramedConnection::closeWith(std::optional<StreamError> error) {
  if (closed_)
    return;
  closed_ = true;
  stream_->close();
  // Moved out so the handler runs once and whatever it captured is released after it.
  auto handler = std::move(onClose);
  onClose = nullptr;
  if (handler)
    handler(std::move(error));
}

void FramedConnection::installCiphers(FrameCipher sendCipher, FrameCipher receiveCipher) {
  sendCipher_.emplace(std::move(sendCipher));
  receiveCipher_.emplace(std::move(receiveCipher));
}

int FramedConnection::pendingVideoFrames() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pendingVideoFrames_;
}

void FramedConnection::receive(Bytes data) {
  if (closed_ || data.empty())
    return;
  if (consumed_ == buffer_.size()) {
    // Nothing pending: cut frames straight out of the new chunk.
    buffer_ = std::move(data);
    consumed_ = 0;
  } else {
    // Only the unfinished tail of earlier chunks is still here; it moves at most once per
    // frame cut in front of it, so buffering stays linear in the bytes received.
    if (consumed_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(consumed_));
      consumed_ = 0;
    }
    append(buffer_, data);
  }

  while (!closed_) {
    const size_t available = buffer_.size() - consumed_;
    if (available < kHeaderSize)
      break;
    const uint32_t length = readU32BE(buffer_.data() + consumed_ + 1);
    const bool overLimit =
        length > kMaxFrameLength || (preKeyLimit_ != 0 && !receiveCipher_ && length > preKeyLimit_);
    if (overLimit) {
      closeWith(std::nullopt);
      break;
    }
    if (available - kHeaderSize < length) {
      // Room for the whole frame now, so its later chunks are appended without the buffer
      // moving as it grows (bounded: a length is only a claim until the bytes arrive).
      const size_t whole = consumed_ + kHeaderSize + length;
      if (whole > buffer_.capacity() && length <= kMaxReserveAhead)
        buffer_.reserve(whole);
      break;
    }
    takeFrame(length);
  }

  if (closed_ || consumed_ == buffer_.size()) {
    Bytes().swap(buffer_);
    consumed_ = 0;
  }
}

void FramedConnection::takeFrame(uint32_t length) {
  const size_t start = consumed_;
  consumed_ += kHeaderSize + length;
  uint8_t* body = buffer_.data() + start + kHeaderSize;
  uint8_t type = buffer_[start];
  size_t skip = kHeaderSize;  // bytes of the frame in front of the message payload
  size_t payloadLength = length;
  if (receiveCipher_ && type != kHandshakeFailedByte) {
    if (type != kSealedByte) {
      closeWith(std::nullopt);
      return;
    }
    // Opened where it lies: these bytes are consumed and never read as ciphertext again.
    if (!receiveCipher_->openInPlace(std::span<uint8_t>(body, length)).ok() || length == kTagSize) {
      closeWith(std::nullopt);
      return;
    }
    type = body[0];
    skip = kHeaderSize + 1;
    payloadLength = length - kTagSize - 1;
  }
  std::optional<MessageType> known = messageTypeFromByte(type);
  if (!known || !onMessage)
    return;
  Bytes payload;
  if (consumed_ == buffer_.size()) {
    // The frame ends the buffer: the buffer itself becomes the payload, without a new one.
    buffer_.erase(buffer_.begin(), buffer_.begin() + ptrdiff_t(start + skip));
    buffer_.resize(payloadLength);
    payload = std::move(buffer_);
    buffer_ = Bytes();
    consumed_ = 0;
  } else {
    payload.assign(buffer_.begin() + ptrdiff_t(start + skip),
                   buffer_.begin() + ptrdiff_t(start + skip + payloadLength));
  }
  onMessage(*known, std::move(payload));
}

OutgoingFrame::OutgoingFrame(MessageType type, size_t payloadSize, bool sealed)
    : type_(type),
      payloadSize_(payloadSize),
      sealed_(sealed),
      buffer_(kHeaderSize + (sealed ? 1 + payloadSize + kTagSize : payloadSize)) {}

size_t OutgoingFrame::payloadOffset() const {
  return kHeaderSize + (sealed_ ? 1 : 0);
}

std::optional<OutgoingFrame> FramedConnection::makeFrame(MessageType type,
                                                         size_t payloadSize) const {
  const bool sealed = sendCipher_.has_value();
  if (payloadSize > kMaxFrameLength || payloadSize + (sealed ? 1 + kTagSize : 0) > kMaxFrameLength)
    return std::nullopt;
  return OutgoingFrame(type, payloadSize, sealed);
}

void FramedConnection::send(OutgoingFrame frame, std::function<void()> completion) {
  if (closed_)
    return;
  const size_t expected =
      kHeaderSize + (frame.sealed_ ? 1 + frame.payloadSize_ + kTagSize : frame.payloadSize_);
  if (frame.buffer_.size() != expected)  // a frame already sent (moved from)
    return;
  if (frame.sealed_ != sendCipher_.has_value()) {
    send(frame.type_, frame.payload(), std::move(completion));
    return;
  }
  sendFrame(frame.type_, std::move(frame.buffer_), std::move(completion));
}

void FramedConnection::send(MessageType type, ByteView payload, std::function<void()> completion) {
  if (closed_)
    return;
  // A frame the peer must refuse (or whose length would not even fit the field) is not sent;
  // as with any failed send, the completion is not called. The connection stays usable.
  const bool sealed = sendCipher_.has_value();
  const size_t frameLength = payload.size() + (sealed ? 1 + kTagSize : 0);
  if (frameLength > kMaxFrameLength)
    return;
  // Reserved and appended, so the payload bytes are written once and never zero-filled first.
  Bytes frame;
  frame.reserve(kHeaderSize + frameLength);
  frame.resize(kHeaderSize);
  if (sealed)
    frame.push_back(uint8_t(type));
  append(frame, payload);
  if (sealed)
    frame.resize(kHeaderSize + frameLength);
  sendFrame(type, std::move(frame), std::move(completion));
}

void FramedConnection::sendFrame(MessageType type, Bytes frame, std::function<void()> completion) {
  const size_t length = frame.size() - kHeaderSize;
  if (sendCipher_) {
    frame[0] = kSealedByte;
    frame[kHeaderSize] = uint8_t(type);
    if (!sendCipher_->sealInPlace(std::span<uint8_t>(frame.data() + kHeaderSize, length)).ok()) {
      closeWith(std::nullopt);
      return;
    }
  } else {
    frame[0] = uint8_t(type);
  }
  for (int i = 0; i < 4; ++i)
    frame[1 + i] = uint8_t(length >> (24 - 8 * i));

  const bool counted = isCountedVideo(type);
  if (counted) {
    std::lock_guard<std::mutex> guard(lock_);
    ++pendingVideoFrames_;
  }

  std::weak_ptr<FramedConnection> weak = weak_from_this();
  // The stream may complete on any thread: only the count is touched there, under the lock;
  // everything else hops to the queue. The strong reference taken here travels with the hop so
  // the connection is never destroyed on the stream's thread.
  auto done = [weak, queue = queue_, counted,
               completion = std::move(completion)](std::optional<StreamError> error) mutable {
    std::shared_ptr<FramedConnection> self = weak.lock();
    if (!self)
      return;
    if (counted) {
      std::lock_guard<std::mutex> guard(self->lock_);
      self->pendingVideoFrames_ = std::max(self->pendingVideoFrames_ - 1, 0);
    }
    queue->async([self = std::move(self), error = std::move(error),
                  completion = std::move(completion)]() mutable {
      if (error) {
        self->closeWith(std::move(error));
        return;
      }
      // A frame written after the connection closed is not reported as delivered.
      if (!self->closed_ && completion)
        completion();
    });
  };
  stream_->send(std::move(frame), std::move(done));
}

}  // namespace tavlio
