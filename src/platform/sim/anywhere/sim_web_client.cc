/*
 * Stands in for the network: requests and sockets are recorded, and whoever drives the simulation
 * decides how they are answered. The code under test holds an OwnedSocket, which forwards to a
 * shared SimWebSocket that the client itself knows only weakly. Incoming events and completions
 * are posted to the queue the caller supplied, so they do not run inside the call that causes
 * them. onSendBinary is the exception and runs directly within sendBinary().
 */
#include "platform/sim/anywhere/sim_web_client.h"

namespace tavlio {
namespace {

// The owner gives a unique WebSocket; the simulated client keeps a weak reference to it, so the
// code under test owns a shared one behind a small forwarder.
class OwnedSocket : public WebSocket {
 public:
  // The forwarders look up the outer handler when an event arrives, so the owner can set handlers
  // after construction.
  explicit OwnedSocket(std::shared_ptr<SimWebSocket> inner) : inner_(std::move(inner)) {
    inner_->onOpen = [this] {
      if (onOpen)
        onOpen();
    };
    inner_->onText = [this](std::string t) {
      if (onText)
        onText(std::move(t));
    };
    inner_->onBinary = [this](Bytes b) {
      if (onBinary)
        onBinary(std::move(b));
    };
    inner_->onEnd = [this](std::optional<WebError> e) {
      // Moved to a local so that the handler stays alive even if it destroys this object.
      if (auto f = std::move(onEnd))
        f(std::move(e));
    };
  }
  // The shared socket can outlive this forwarder, for instance when lastSocket() handed it out,
  // and its handlers capture this; they must be cleared here.
  ~OwnedSocket() override {
    inner_->onOpen = nullptr;
    inner_->onText = nullptr;
    inner_->onBinary = nullptr;
    inner_->onEnd = nullptr;
  }
  void start() override { inner_->start(); }
  void sendText(std::string text, WebCompletion done) override {
    inner_->sendText(std::move(text), std::move(done));
  }
  void sendBinary(Bytes data, WebCompletion done) override {
    inner_->sendBinary(std::move(data), std::move(done));
  }
  void close(uint16_t code) override { inner_->close(code); }

 private:
  std::shared_ptr<SimWebSocket> inner_;
};

}  // namespace

SimWebSocket::SimWebSocket(std::string u, WebSocketOptions o, std::shared_ptr<SerialQueue> queue)
    : url(std::move(u)), options(o), queue_(std::move(queue)) {}

// After close() the text is not recorded and the completion gets an error. Holding sends affects
// binary data only.
void SimWebSocket::sendText(std::string text, WebCompletion done) {
  if (closedWith) {
    queue_->async([done] { if (done) done(WebError{"closed"}); });
    return;
  }
  texts.push_back(std::move(text));
  queue_->async([done] { if (done) done(std::nullopt); });
}

void SimWebSocket::sendBinary(Bytes data, WebCompletion done) {
  if (closedWith) {
    queue_->async([done] { if (done) done(WebError{"closed"}); });
    return;
  }
  binaries.push_back(data);
  // Called before the completion is posted, so a reply made from this hook is queued ahead of it.
  if (onSendBinary)
    onSendBinary(binaries.back());
  if (holdSends_) {
    held_.push_back(std::move(done));
    return;
  }
  queue_->async([done] { if (done) done(std::nullopt); });
}

// Finishes the held binary sends in the order they were made, all with the same outcome. Holding
// stays as it was, so later sends may be held again.
void SimWebSocket::completeSends(std::optional<std::string> error) {
  auto held = std::move(held_);
  held_.clear();
  for (auto& done : held)
    queue_->async([done, error] {
      if (done)
        done(error ? std::optional<WebError>(WebError{*error}) : std::nullopt);
    });
}

// Only the first call counts, and its code is kept. Dropping the handlers silences the socket,
// while held sends still complete, with "cancelled".
void SimWebSocket::close(uint16_t code) {
  if (closedWith)
    return;
  closedWith = code;
  onOpen = nullptr;
  onText = nullptr;
  onBinary = nullptr;
  onEnd = nullptr;
  auto held = std::move(held_);
  held_.clear();
  for (auto& done : held)
    queue_->async([done] { if (done) done(WebError{"cancelled"}); });
}

// The checks run inside the task, so a close() between posting and running suppresses the event.
// The weak pointer keeps a pending event from prolonging the socket's life.
void SimWebSocket::open() {
  queue_->async([weak = weak_from_this()] {
    auto s = weak.lock();
    if (s && !s->closedWith && s->onOpen)
      s->onOpen();
  });
}

void SimWebSocket::receiveText(std::string text) {
  queue_->async([weak = weak_from_this(), text] {
    auto s = weak.lock();
    if (s && !s->closedWith && s->onText)
      s->onText(text);
  });
}

void SimWebSocket::receiveBinary(Bytes data) {
  queue_->async([weak = weak_from_this(), data] {
    auto s = weak.lock();
    if (s && !s->closedWith && s->onBinary)
      s->onBinary(data);
  });
}

void SimWebSocket::end(std::optional<std::string> error) {
  queue_->async([weak = weak_from_this(), error] {
    auto s = weak.lock();
    if (!s || s->closedWith || !s->onEnd)
      return;
    // Taken out before the call, so a handler that calls close(), which clears onEnd, does not
    // destroy itself while running.
    auto f = std::move(s->onEnd);
    f(error ? std::optional<WebError>(WebError{*error}) : std::nullopt);
  });
}

// Any status, 404 as well as 200, arrives as a response; only fail() produces the error side. The
// task copies done and so does not need the Request to live on.
void SimWebClient::Request::respond(int status, std::string body) {
  answered = true;
  queue->async([d = done, status, body] { d(HttpResponse{status, body}); });
}

void SimWebClient::Request::fail(std::string message) {
  answered = true;
  queue->async([d = done, message] { d(unexpected(WebError{message})); });
}

// Only records the request: done waits for respond() or fail(), and the timeout is stored without
// being timed here.
void SimWebClient::get(const std::string& url,
                       double timeout,
                       std::shared_ptr<SerialQueue> queue,
                       std::function<void(Result<HttpResponse, WebError>)> done) {
  auto r = std::make_shared<Request>();
  r->url = url;
  r->timeout = timeout;
  r->queue = std::move(queue);
  r->done = std::move(done);
  requests.push_back(r);
}

std::unique_ptr<WebSocket> SimWebClient::webSocket(const std::string& url,
                                                   WebSocketOptions options,
                                                   std::shared_ptr<SerialQueue> queue) {
  auto socket = std::make_shared<SimWebSocket>(url, options, std::move(queue));
  // Kept weakly, so the returned OwnedSocket decides how long the socket lives.
  sockets.push_back(socket);
  return std::make_unique<OwnedSocket>(socket);
}

// Null when no socket was made or the newest is gone, even if an older one still lives.
std::shared_ptr<SimWebSocket> SimWebClient::lastSocket() const {
  return sockets.empty() ? nullptr : sockets.back().lock();
}

std::vector<std::shared_ptr<SimWebSocket>> SimWebClient::socketsTo(const std::string& prefix) const {
  std::vector<std::shared_ptr<SimWebSocket>> out;
  for (const auto& w : sockets)
    if (auto s = w.lock(); s && s->url.rfind(prefix, 0) == 0)
      out.push_back(s);
  return out;
}

}  // namespace tavlio
