/*
 * Implements the bus over two Redis connections, one for commands and one for subscriptions,
 * because Redis limits what a subscribed connection may send. Replies are matched to commands
 * purely by order. Local subscribers to one channel share a single Redis subscription, which is
 * made again after each reconnect. Nothing is saved up for a connection that is down: commands are
 * answered with nullopt, and messages published meanwhile are lost. The state has no lock, so
 * calls must come from the queue that runs the io_context.
 */
#include "rendezvous/redis_bus.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <map>
#include <unordered_map>

#include "rendezvous/resp.h"

namespace tavlio::rendezvous {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One connection to Redis that opens itself again a second after it is lost.
class RespConnection : public std::enable_shared_from_this<RespConnection> {
 public:
  RespConnection(asio::io_context& io,
                 EventLog& log,
                 std::string host,
                 uint16_t port,
                 std::string name)
      : log_(log),
        host_(std::move(host)),
        port_(port),
        name_(std::move(name)),
        socket_(io),
        resolver_(io),
        timer_(io) {}

  std::function<void()> onConnected;
  std::function<void(RespValue)> onValue;
  std::function<void()> onLost;

  bool connected() const { return connected_; }

  // Each pending handler holds self, so the object must be owned by a shared_ptr and lives until
  // its last handler is gone. stopped_ is tested first because handlers can still run after
  // stop().
  void start() {
    auto self = shared_from_this();
    resolver_.async_resolve(host_, std::to_string(port_),
                            [self](boost::system::error_code ec, tcp::resolver::results_type r) {
                              if (self->stopped_)
                                return;
                              if (ec)
                                return self->lost(ec.message());
                              asio::async_connect(
                                  self->socket_, r,
                                  [self](boost::system::error_code e, const tcp::endpoint&) {
                                    if (self->stopped_)
                                      return;
                                    if (e)
                                      return self->lost(e.message());
                                    self->connectedNow();
                                  });
                            });
  }

  // Drops bytes while disconnected rather than saving them, so a caller that counts on a reply
  // must check connected() first.
  void send(std::string bytes) {
    if (!connected_)
      return;
    outbox_.push_back(std::move(bytes));
    if (!writing_)
      write();
  }

  // Closing the socket and cancelling the timer makes their pending handlers finish; these then
  // see stopped_ and let go of the object.
  void stop() {
    stopped_ = true;
    boost::system::error_code ec;
    socket_.close(ec);
    timer_.cancel();
  }

 private:
  void connectedNow() {
    boost::system::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    connected_ = true;
    // A fresh parser drops any half-read reply of the previous connection, which would garble the
    // first new one.
    parser_ = RespParser();
    if (wasDown_)
      log_.event("redis_connected", {{"connection", name_}});
    wasDown_ = false;
    read();
    if (onConnected)
      onConnected();
  }

  void read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](boost::system::error_code ec, size_t n) {
      if (self->stopped_)
        return;
      if (ec)
        return self->lost(ec.message());
      self->parser_.feed(self->buffer_.data(), n);
      // One read can hold several replies or only part of one, so the parser is drained before
      // reading again.
      while (auto value = self->parser_.next()) {
        if (self->onValue)
          self->onValue(std::move(*value));
        if (self->stopped_ || !self->connected_)
          return;
      }
      if (self->parser_.failed())
        return self->lost("bad reply");
      self->read();
    });
  }

  void write() {
    // Only one async_write may be under way on a socket, so bytes sent meanwhile gather in outbox_
    // and the completion handler writes them.
    writing_ = true;
    // Everything waiting goes in one write.
    std::string batch;
    while (!outbox_.empty()) {
      batch += outbox_.front();
      outbox_.pop_front();
    }
    // Shared with the handler, since the buffer must live until the write ends.
    auto data = std::make_shared<std::string>(std::move(batch));
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(*data),
                      [self, data](boost::system::error_code ec, size_t) {
                        self->writing_ = false;
                        if (self->stopped_ || !self->connected_)
                          return;
                        if (ec)
                          return self->lost(ec.message());
                        if (!self->outbox_.empty())
                          self->write();
                      });
  }

  void lost(const std::string& why) {
    bool was = connected_;
    connected_ = false;
    // Unsent commands must not reach the next connection: onLost answers their callbacks, so their
    // replies would be matched to the wrong ones.
    outbox_.clear();
    boost::system::error_code ec;
    socket_.close(ec);
    // One event per outage: five failed attempts in a row log redis_down once.
    if (!wasDown_)
      log_.event("redis_down", {{"connection", name_}, {"error", why}});
    wasDown_ = true;
    // Only a connection that was up can have replies or subscriptions outstanding. connected_ is
    // already false, so commands issued from onLost are refused, not queued.
    if (was && onLost)
      onLost();
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([self](boost::system::error_code e) {
      if (!e && !self->stopped_)
        self->start();
    });
  }

  EventLog& log_;
  std::string host_;
  uint16_t port_;
  std::string name_;
  tcp::socket socket_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  std::array<char, 65536> buffer_{};
  RespParser parser_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool connected_ = false;
  bool stopped_ = false;
  bool wasDown_ = false;
};

}  // namespace

struct RedisBus::Impl {
  Impl(AsioQueue& q, EventLog& log, const std::string& host, uint16_t port)
      : queue(q),
        commands(std::make_shared<RespConnection>(q.ioContext(), log, host, port, "commands")),
        subscriber(
            std::make_shared<RespConnection>(q.ioContext(), log, host, port, "subscriptions")) {}

  struct Channel {
    std::vector<Subscription> members;
    bool confirmed = false;
    std::vector<std::function<void()>> waiting;  // subscribed() callbacks
  };

  void command(std::vector<std::string> parts,
               std::function<void(std::optional<RespValue>)> reply) {
    if (!commands->connected()) {
      // Answers through the queue, so the callback doesn't run inside the call that asked.
      if (reply)
        queue.async([reply] { reply(std::nullopt); });
      return;
    }
    // A null callback is pushed too, because its place in line must match Redis's reply order. If
    // PUBLISH goes out before GET, the null takes the first reply and GET's callback the second.
    replies.push_back(std::move(reply));
    commands->send(respCommand(parts));
  }

  void fromSubscriber(const RespValue& value) {
    if (value.kind != RespValue::Kind::array || value.items.size() < 3)
      return;
    const std::string& kind = value.items[0].text;
    const std::string& name = value.items[1].text;
    if (kind == "message") {
      auto it = channels.find(name);
      if (it == channels.end())
        return;
      // A copy, because a handler may subscribe or unsubscribe while the loop runs. Members
      // removed by then are skipped, and the local handler pointer keeps a running one alive.
      std::vector<Subscription> members = it->second.members;
      for (Subscription id : members) {
        auto sub = subscriptions.find(id);
        if (sub == subscriptions.end())
          continue;
        auto handler = sub->second.second;
        (*handler)(value.items[2].text);
      }
    } else if (kind == "subscribe") {
      // Subscribing, leaving and subscribing again quickly puts two SUBSCRIBE commands in flight.
      // The first confirmation lowers the count from 2 to 1 and is ignored, as the UNSUBSCRIBE
      // comes after it; the second reaches 0 and confirms the channel.
      auto count = outstanding.find(name);
      if (count != outstanding.end() && --count->second > 0)
        return;
      outstanding.erase(name);
      auto it = channels.find(name);
      if (it == channels.end())
        return;
      it->second.confirmed = true;
      auto waiting = std::move(it->second.waiting);
      it->second.waiting.clear();
      for (auto& fn : waiting)
        fn();
    }
  }

  void sendSubscribe(const std::string& channel) {
    ++outstanding[channel];
    subscriber->send(respCommand({"SUBSCRIBE", channel}));
  }

  AsioQueue& queue;
  std::shared_ptr<RespConnection> commands;
  std::shared_ptr<RespConnection> subscriber;
  std::deque<std::function<void(std::optional<RespValue>)>> replies;
  Subscription next = 1;
  std::unordered_map<Subscription, std::pair<std::string, std::shared_ptr<Handler>>> subscriptions;
  std::map<std::string, Channel> channels;
  std::map<std::string, int> outstanding;  // SUBSCRIBE commands not yet confirmed
};

RedisBus::RedisBus(AsioQueue& queue, EventLog& log, std::string host, uint16_t port)
    : impl_(std::make_shared<Impl>(queue, log, host, port)) {
  Impl* impl = impl_.get();
  impl->commands->onValue = [impl](RespValue value) {
    if (impl->replies.empty())
      return;
    auto reply = std::move(impl->replies.front());
    impl->replies.pop_front();
    if (reply)
      reply(std::move(value));
  };
  impl->commands->onLost = [impl] {
    // These replies will never come, so each waiting caller gets nullopt.
    auto replies = std::move(impl->replies);
    impl->replies.clear();
    for (auto& reply : replies)
      if (reply)
        reply(std::nullopt);
  };
  impl->subscriber->onValue = [impl](RespValue value) { impl->fromSubscriber(value); };
  impl->subscriber->onConnected = [impl] {
    // Covers channels added while disconnected as well as those from before the loss.
    for (auto& [name, channel] : impl->channels)
      impl->sendSubscribe(name);
  };
  impl->subscriber->onLost = [impl] {
    impl->outstanding.clear();
    for (auto& [name, channel] : impl->channels)
      channel.confirmed = false;
  };
  impl->commands->start();
  impl->subscriber->start();
}

RedisBus::~RedisBus() {
  // The callbacks hold a raw Impl pointer, so they are cleared before the connections stop:
  // pending handlers can keep a connection alive after Impl is gone.
  impl_->commands->onValue = nullptr;
  impl_->commands->onLost = nullptr;
  impl_->subscriber->onValue = nullptr;
  impl_->subscriber->onConnected = nullptr;
  impl_->subscriber->onLost = nullptr;
  impl_->commands->stop();
  impl_->subscriber->stop();
}

Bus::Subscription RedisBus::subscribe(const std::string& channel,
                                      Handler handler,
                                      std::function<void()> subscribed) {
  Subscription id = impl_->next++;
  impl_->subscriptions[id] = {channel, std::make_shared<Handler>(std::move(handler))};
  auto [it, fresh] = impl_->channels.try_emplace(channel);
  it->second.members.push_back(id);
  // When disconnected, onConnected sends the SUBSCRIBE instead. Later members of a channel join
  // the one already made.
  if (fresh && impl_->subscriber->connected())
    impl_->sendSubscribe(channel);
  if (subscribed) {
    if (it->second.confirmed)
      impl_->queue.async(std::move(subscribed));
    else
      it->second.waiting.push_back(std::move(subscribed));
  }
  return id;
}

void RedisBus::unsubscribe(Subscription subscription) {
  auto sub = impl_->subscriptions.find(subscription);
  if (sub == impl_->subscriptions.end())
    return;
  std::string channel = sub->second.first;
  impl_->subscriptions.erase(sub);
  auto it = impl_->channels.find(channel);
  if (it == impl_->channels.end())
    return;
  // The Redis subscription ends only with the last local member.
  std::erase(it->second.members, subscription);
  if (!it->second.members.empty())
    return;
  impl_->channels.erase(it);
  impl_->subscriber->send(respCommand({"UNSUBSCRIBE", channel}));
}

void RedisBus::publish(const std::string& channel, std::string message) {
  impl_->command({"PUBLISH", channel, std::move(message)}, nullptr);
}

void RedisBus::set(const std::string& key, std::string value, int ttlSeconds) {
  if (ttlSeconds > 0)
    impl_->command({"SET", key, std::move(value), "EX", std::to_string(ttlSeconds)}, nullptr);
  else
    impl_->command({"SET", key, std::move(value)}, nullptr);
}

void RedisBus::get(const std::string& key, std::function<void(std::optional<std::string>)> done) {
  // Anything but a bulk reply, a lost connection included, gives nullopt.
  impl_->command({"GET", key}, [done = std::move(done)](std::optional<RespValue> reply) {
    if (reply && reply->kind == RespValue::Kind::bulk)
      done(std::move(reply->text));
    else
      done(std::nullopt);
  });
}

void RedisBus::remove(const std::string& key) {
  impl_->command({"DEL", key}, nullptr);
}

void RedisBus::claim(const std::string& key, int ttlSeconds, std::function<void(bool)> done) {
  // NX sets the key only if it doesn't exist, so of several instances claiming it only one gets
  // OK. A time of 0 becomes 1, as Redis rejects EX 0. If the connection is lost the claim reports
  // false, even when Redis had already carried it out.
  impl_->command({"SET", key, "1", "NX", "EX", std::to_string(ttlSeconds > 0 ? ttlSeconds : 1)},
                 [done = std::move(done)](std::optional<RespValue> reply) {
                   done(reply && reply->kind == RespValue::Kind::simple && reply->text == "OK");
                 });
}

std::string RedisBus::state() const {
  return impl_->commands->connected() && impl_->subscriber->connected() ? "connected" : "down";
}

}  // namespace tavlio::rendezvous
