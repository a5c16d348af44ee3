#include "protocol/framed_connection.h"

#include <algorithm>

namespace tavlio {
namespace {

constexpr size_t kHeaderSize = 5;
constexpr size_t kTagSize = 16;
constexpr uint8_t kHandshakeFailedByte = uint8_t(MessageType::handshakeFailed);
constexpr uint8_t kSealedByte = uint8_t(MessageType::sealed);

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
    const uint8_t* header = buffer_.data() + consumed_;
    const uint32_t length = readU32BE(header + 1);
    const bool overLimit =
        length > kMaxFrameLength || (preKeyLimit_ != 0 && !receiveCipher_ && length > preKeyLimit_);
    if (overLimit) {
      closeWith(std::nullopt);
      break;
    }
    if (available - kHeaderSize < length)
      break;
    const uint8_t type = header[0];
    Bytes payload(header + kHeaderSize, header + kHeaderSize + length);
    consumed_ += kHeaderSize + length;
    handleFrame(type, std::move(payload));
  }

  if (closed_ || consumed_ == buffer_.size()) {
    Bytes().swap(buffer_);
    consumed_ = 0;
  }
}

void FramedConnection::handleFrame(uint8_t type, Bytes payload) {
  if (closed_)
    return;
  if (receiveCipher_ && type != kHandshakeFailedByte) {
    if (type != kSealedByte) {
      closeWith(std::nullopt);
      return;
    }
    Result<Bytes, CipherError> opened = receiveCipher_->open(payload);
    if (!opened.ok() || opened->empty()) {
      closeWith(std::nullopt);
      return;
    }
    Bytes& plain = *opened;
    std::optional<MessageType> inner = messageTypeFromByte(plain[0]);
    if (inner && onMessage) {
      plain.erase(plain.begin());
      onMessage(*inner, std::move(plain));
    }
    return;
  }
  std::optional<MessageType> known = messageTypeFromByte(type);
  if (known && onMessage)
    onMessage(*known, std::move(payload));
}

void FramedConnection::send(MessageType type, ByteView payload, std::function<void()> completion) {
  if (closed_)
    return;
  // A frame the peer must refuse (or whose length would not even fit the field) is not sent;
  // as with any failed send, the completion is not called. The connection stays usable.
  const size_t frameLength = payload.size() + (sendCipher_ ? 1 + kTagSize : 0);
  if (frameLength > kMaxFrameLength)
    return;
  Bytes frame;
  if (sendCipher_) {
    Bytes inner;
    inner.reserve(1 + payload.size());
    inner.push_back(uint8_t(type));
    append(inner, payload);
    Result<Bytes, CipherError> sealed = sendCipher_->seal(inner);
    if (!sealed.ok()) {
      closeWith(std::nullopt);
      return;
    }
    frame.reserve(kHeaderSize + sealed->size());
    frame.push_back(kSealedByte);
    putU32BE(frame, uint32_t(sealed->size()));
    append(frame, *sealed);
  } else {
    frame.reserve(kHeaderSize + payload.size());
    frame.push_back(uint8_t(type));
    putU32BE(frame, uint32_t(payload.size()));
    append(frame, payload);
  }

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
