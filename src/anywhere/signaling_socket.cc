/*
 * Runs one WebSocket connection from start to its single end, turning text frames into Signal
 * records and back. The socket's open, text and end callbacks hold weak references, so one that
 * arrives after the owner has let go does nothing. A refused URL, the end of the connection and an
 * explicit close all meet in close(), whose closed_ flag then silences the other methods.
 */
#include "anywhere/signaling_socket.h"

namespace tavlio {

SignalingSocket::SignalingSocket(std::string url,
                                 std::shared_ptr<SerialQueue> queue,
                                 std::shared_ptr<WebClient> web)
    : url_(std::move(url)), queue_(std::move(queue)), web_(std::move(web)) {}

SignalingSocket::~SignalingSocket() {
  if (task_)
    task_->close(1001);
}

void SignalingSocket::start() {
  if (closed_ || task_)
    return;
  WebSocketOptions options;
  options.openTimeout = kSignalingOpenTimeout;
  task_ = web_ ? web_->webSocket(url_, options, queue_) : nullptr;
  if (!task_) {
    // A URL the client cannot use fails like a connection that never opens.
    std::weak_ptr<SignalingSocket> weak = weak_from_this();
    // Posted, not called directly, so that onClose does not run while the caller is still inside
    // start().
    queue_->async([weak] {
      if (auto s = weak.lock())
        s->close();
    });
    return;
  }
  std::weak_ptr<SignalingSocket> weak = weak_from_this();
  task_->onOpen = [weak] {
    if (auto s = weak.lock())
      s->opened();
  };
  task_->onText = [weak](std::string text) {
    if (auto s = weak.lock())
      s->text(text);
  };
  task_->onBinary = [](Bytes) {};  // not part of signalling
  task_->onEnd = [weak](std::optional<WebError>) {
    if (auto s = weak.lock())
      s->close();
  };
  task_->start();
}

void SignalingSocket::opened() {
  if (closed_)
    return;
  std::weak_ptr<SignalingSocket> weak = weak_from_this();
  pingTimer_ = std::make_unique<RepeatingTimer>(
      *queue_, kSignalingPingInterval, kSignalingPingInterval, [weak] {
        auto s = weak.lock();
        if (s && !s->closed_ && s->task_)
          s->task_->sendText("ping", [](std::optional<WebError>) {});
      });
  if (onOpen)
    onOpen();
}

void SignalingSocket::text(const std::string& text) {
  if (closed_ || text == "pong")
    return;
  // A frame that does not decode is ignored and the connection stays open.
  auto signal = decodeSignal(text);
  if (signal && onSignal)
    onSignal(std::move(*signal));
}

void SignalingSocket::send(const Signal& signal) {
  if (closed_ || !task_)
    return;
  task_->sendText(encodeSignal(signal), [](std::optional<WebError>) {});
}

void SignalingSocket::close() {
  if (closed_)
    return;
  // Set first, so that an onEnd caused by the close below, or another close() from within onClose,
  // returns at once.
  closed_ = true;
  pingTimer_.reset();
  if (task_) {
    task_->close(1001);
    // Dropped after the callback that may be running on it has unwound.
    std::shared_ptr<WebSocket> gone = std::move(task_);
    queue_->async([gone] {});
  }
  // Moved to a local so that the function stays alive while it runs, whatever it does to this
  // object's members.
  auto done = std::move(onClose);
  onOpen = nullptr;
  onSignal = nullptr;
  if (done)
    done();
}

}  // namespace tavlio
