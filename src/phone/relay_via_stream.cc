/*
 * Carries a byte stream over two message sockets: a signalling socket that obtains a session id,
 * then a relay socket that carries the data. Control runs from start() through signal() and
 * openRelay() to relayText(), where "ready" opens the way for send() and relayBinary(). Byte
 * counts are cumulative from the start of the stream, and sends that await the peer's count sit in
 * waiting_. close(), the join deadline and the closing of the relay socket lead to fail(), whose
 * body runs once. Callbacks test a weak reference to alive_ before they touch the object.
 */
#include "phone/relay_via_stream.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavlio {
namespace {

// Bytes are taken as unsigned so that the shift and the mask both give an index from 0 to 15; a
// slash, 0x2F, becomes %2F.
std::string encodeQueryPart(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Only decimal digits may follow the prefix: "ack:120" gives 120, while "ack:", "ack:-1" and
// "ack:12x" give nothing, as does a number too large for int64_t. The test for a digit is needed
// because from_chars would accept a minus sign.
std::optional<int64_t> ackCount(const std::string& text) {
  if (text.size() <= 4 || text.compare(0, 4, "ack:") != 0 || text[4] < '0' || text[4] > '9')
    return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data() + 4, text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> rendezvousUrl(const std::string& base,
                                         const std::string& path,
                                         const rendezvous::QueryItems& items,
                                         bool websocket) {
  auto sep = base.find("://");
  if (sep == std::string::npos)
    return std::nullopt;
  std::string scheme = base.substr(0, sep);
  if (scheme != "https" && scheme != "http")
    return std::nullopt;
  std::string rest = base.substr(sep + 3);
  // For "h:8443/x?y" the authority is "h:8443"; when none of the three characters occurs, npos
  // makes substr keep the whole rest.
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty())
    return std::nullopt;
  if (websocket)
    scheme = scheme == "https" ? "wss" : "ws";
  std::string url = scheme + "://" + authority + path;
  char joiner = '?';
  for (const auto& [name, value] : items) {
    url += joiner + encodeQueryPart(name) + "=" + encodeQueryPart(value);
    joiner = '&';
  }
  return url;
}

RelayViaStream::RelayViaStream(SerialQueue& queue,
                               SocketFactory sockets,
                               std::string baseUrl,
                               std::string room,
                               SigningKey key,
                               const WallClock& clock)
    : queue_(queue),
      sockets_(std::move(sockets)),
      baseUrl_(std::move(baseUrl)),
      room_(std::move(room)),
      key_(std::move(key)),
      clock_(clock) {}

// The destructor completes no sends that are still in waiting_; close() is what gives them their
// completion.
RelayViaStream::~RelayViaStream() {
  if (joinTimer_)
    joinTimer_->cancel();
  if (ackTimer_)
    ackTimer_->cancel();
}

// The same path string goes into the signature and into the URL, so the two agree. The time is
// read on each call, so the signalling and relay requests each carry their own timestamp.
std::optional<std::string> RelayViaStream::signedUrl(const std::string& path) {
  int64_t ts = int64_t(clock_.unixNow());
  auto items = rendezvous::phoneQuery(key_, room_, path, ts);
  return rendezvousUrl(baseUrl_, path, items, true);
}

void RelayViaStream::start() {
  if (started_ || closed_)
    return;
  started_ = true;
  std::weak_ptr<int> alive = alive_;
  auto url = signedUrl("/v1/room/" + room_ + "/phone");
  if (!url) {
    // The failure is reported through the queue, so that onClose does not run inside the caller's
    // start().
    queue_.async([this, alive] {
      if (alive.lock())
        fail(StreamError{"not an http:// or https:// service URL: " + baseUrl_});
    });
    return;
  }
  // One deadline covers both sockets: it is cancelled when the relay says "ready" or when the
  // stream ends, not when the relay socket opens.
  joinTimer_ = queue_.after(kJoinSeconds, [this, alive] {
    if (alive.lock() && !ready_)
      fail(StreamError{"the computer did not come to the relay in time"});
  });
  signalling_ = sockets_();
  signalling_->onText = [this, alive](std::string text) {
    if (alive.lock())
      signal(text);
  };
  signalling_->onClose = [this, alive](std::optional<std::string> error) {
    if (!alive.lock() || ready_ || closed_)
      return;
    fail(StreamError{"the rendezvous service " +
                     (error ? *error : std::string("closed the signalling socket"))});
  };
  signalling_->open(*url);
}

void RelayViaStream::signal(const std::string& text) {
  // Once a relay socket exists, signalling messages are ignored, so a repeated "relay" message
  // cannot replace the session in use.
  if (closed_ || relay_)
    return;
  // The last argument turns exceptions off: malformed JSON gives a discarded value, which is not
  // an object and is dropped by the next check.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("type") || !doc["type"].is_string())
    return;
  std::string type = doc["type"].get<std::string>();
  if (type == "joined") {
    signalling_->sendText(R"({"type":"relay"})");
  } else if (type == "relay" && doc.contains("session") && doc["session"].is_string()) {
    openRelay(doc["session"].get<std::string>());
  } else if (type == "error") {
    std::string reason = doc.contains("reason") && doc["reason"].is_string()
                             ? doc["reason"].get<std::string>()
                             : std::string("refused");
    fail(StreamError{"the rendezvous service refused the relay: " + reason});
  }
}

void RelayViaStream::openRelay(const std::string& session) {
  auto url = signedUrl("/v1/relay/" + room_ + "/phone/" + session);
  if (!url)
    return fail(StreamError{"bad relay session"});
  std::weak_ptr<int> alive = alive_;
  relay_ = sockets_();
  relay_->onOpen = [this, alive] {
    if (!alive.lock())
      return;
    // The pings begin when the socket opens, so they also run while the host has yet to arrive.
    ping_ = std::make_unique<RepeatingTimer>(queue_, 20, 20, [this, alive] {
      if (alive.lock() && relay_ && !closed_)
        relay_->sendText("ping");
    });
  };
  relay_->onText = [this, alive](std::string text) {
    if (alive.lock())
      relayText(text);
  };
  relay_->onBinary = [this, alive](std::string data) {
    if (alive.lock())
      relayBinary(std::move(data));
  };
  relay_->onClose = [this, alive](std::optional<std::string> error) {
    if (!alive.lock() || closed_)
      return;
    // Before "ready", a closing without an error is still a failure to connect; after it, the same
    // closing is passed on as a normal end of the stream.
    if (!ready_)
      return fail(StreamError{"the rendezvous service " +
                              (error ? *error : std::string("closed the relay"))});
    fail(error ? std::optional(StreamError{*error}) : std::nullopt);
  };
  relay_->open(*url);
}

void RelayViaStream::relayText(const std::string& text) {
  if (closed_)
    return;
  if (text == "ready") {
    if (ready_)
      return;
    // This must be set before onReady runs, because send() refuses data while it is false.
    ready_ = true;
    if (joinTimer_)
      joinTimer_->cancel();
    relay_->sendText("ack:0");
    // The signalling socket has done its part.
    if (signalling_) {
      // The handler is removed first, so that this deliberate closing is not taken for a lost
      // service.
      signalling_->onClose = nullptr;
      signalling_->close();
    }
    if (onReady)
      onReady();
    return;
  }
  if (auto n = ackCount(text))
    acknowledged(*n);
}

void RelayViaStream::relayBinary(std::string data) {
  if (closed_ || !ready_ || data.empty())
    return;
  receivedBytes_ += int64_t(data.size());
  // The first data after an ack starts the timer, and data arriving while it runs only raises the
  // count. On a new stream, messages of 100 and 50 bytes within 30 ms are answered by a single
  // "ack:150".
  if (!ackTimer_ || ackTimer_->isCancelled()) {
    std::weak_ptr<int> alive = alive_;
    ackTimer_ = queue_.after(0.03, [this, alive] {
      if (!alive.lock() || closed_)
        return;
      // An empty handle lets the next message start a new timer.
      ackTimer_.reset();
      relay_->sendText("ack:" + std::to_string(receivedBytes_));
    });
  }
  if (onData)
    onData(Bytes(data.begin(), data.end()));
}

void RelayViaStream::acknowledged(int64_t n) {
  // Any ack, even "ack:0", shows that the peer counts bytes; from here on a successful write alone
  // no longer completes a send.
  peerAcks_ = true;
  // The count is a running total, so a smaller one must not move the mark back.
  ackedBytes_ = std::max(ackedBytes_, n);
  // Finished sends are collected first and completed after waiting_ is rebuilt, because a
  // completion may call send() and change the list. With ends at 100 and 250, "ack:200" completes
  // the first and keeps the second.
  std::deque<std::shared_ptr<Pending>> still;
  std::vector<std::shared_ptr<Pending>> done;
  for (auto& p : waiting_) {
    if (p->end <= ackedBytes_)
      done.push_back(p);
    else
      still.push_back(p);
  }
  waiting_ = std::move(still);
  for (auto& p : done)
    complete(p, std::nullopt);
}

void RelayViaStream::send(Bytes data, std::function<void(std::optional<StreamError>)> completion) {
  if (!ready_ || closed_ || !relay_) {
    if (completion)
      queue_.async([completion] { completion(StreamError{"the relay is not open"}); });
    return;
  }
  sentBytes_ += int64_t(data.size());
  auto pending = std::make_shared<Pending>();
  // The peer's total has to reach this value: sends of 100 and 150 bytes on a new stream end at
  // 100 and 250.
  pending->end = sentBytes_;
  pending->completion = std::move(completion);
  // The send is listed before it is written, so that fail() or an early ack can complete it
  // without waiting for the write callbacks.
  if (peerAcks_)
    waiting_.push_back(pending);
  // Empty data writes no message, but once the peer acknowledges it still waits for all the bytes
  // sent before it.
  if (data.empty())
    return settle(pending, std::nullopt);
  // The division rounds up: 65536 bytes make one piece, 65537 make two.
  size_t pieces = (data.size() + kPiece - 1) / kPiece;
  // The write callbacks share this counter; the last of them settles the whole send with the first
  // error seen.
  auto left = std::make_shared<size_t>(pieces);
  auto firstError = std::make_shared<std::optional<StreamError>>();
  std::weak_ptr<int> alive = alive_;
  for (size_t offset = 0; offset < data.size(); offset += kPiece) {
    size_t n = std::min(kPiece, data.size() - offset);
    relay_->sendBinary(std::string(data.begin() + long(offset), data.begin() + long(offset + n)),
                       [this, alive, pending, left, firstError](std::optional<std::string> error) {
                         if (error && !*firstError)
                           *firstError = StreamError{*error};
                         if (--*left == 0 && alive.lock())
                           settle(pending, *firstError);
                       });
  }
}

void RelayViaStream::settle(const std::shared_ptr<Pending>& pending,
                            std::optional<StreamError> error) {
  if (error)
    return complete(pending, error);
  if (peerAcks_ && ackedBytes_ < pending->end) {
    // A send begun before the first ack is not in the list yet; it joins here if the peer started
    // to acknowledge while it was being written.
    if (std::find(waiting_.begin(), waiting_.end(), pending) == waiting_.end())
      waiting_.push_back(pending);
    return;
  }
  complete(pending, std::nullopt);
}

void RelayViaStream::complete(const std::shared_ptr<Pending>& pending,
                              std::optional<StreamError> error) {
  // An ack, the last write callback and fail() can each reach the same send; this flag lets its
  // completion run only once.
  if (pending->done)
    return;
  pending->done = true;
  std::erase(waiting_, pending);
  if (pending->completion)
    pending->completion(std::move(error));
}

void RelayViaStream::fail(std::optional<StreamError> error) {
  if (closed_)
    return;
  // Set before any callback below, so that a handler calling close() returns at once and one
  // calling send() is refused.
  closed_ = true;
  ping_.reset();
  if (joinTimer_)
    joinTimer_->cancel();
  if (ackTimer_)
    ackTimer_->cancel();
  for (auto* socket : {&signalling_, &relay_}) {
    if (*socket) {
      (*socket)->onClose = nullptr;
      (*socket)->close();
    }
  }
  // complete() erases from waiting_, which would invalidate a loop running over the member itself.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  // A plain close carries no error, but unfinished sends must not look delivered, so they are
  // given one.
  for (auto& p : waiting)
    complete(p, error.value_or(StreamError{"the relay has closed"}));
  // The handler is moved to a local, so it stays valid while it runs even if it assigns a new
  // onClose.
  if (auto onClose = std::move(this->onClose))
    onClose(std::move(error));
}

void RelayViaStream::close() {
  fail(std::nullopt);
}

}  // namespace tavlio
