// What the rendezvous unit tests run the service's parts on: virtual time, a fixed wall clock,
// the in-process bus, a log kept in memory, and WebSocket peers that record what the service
// sends them. Helpers sign requests the way the host and a phone do.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/sim_scheduler.h"
#include "base/wall_clock.h"
#include "protocol/rendezvous_signing.h"
#include "protocol/secure_channel.h"
#include "rendezvous/event_log.h"
#include "rendezvous/local_bus.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {

class RecordingPeer : public WebSocketPeer {
 public:
  void sendText(std::string text) override { texts.push_back(std::move(text)); }
  void sendBinary(std::string data) override { binaries.push_back(std::move(data)); }
  void close() override {
    if (closed)
      return;
    closed = true;
    if (auto h = handler.lock())
      h->closed();
  }
  void setReading(bool on) override { reading.push_back(on); }
  size_t queuedBytes() const override { return 0; }

  std::weak_ptr<WebSocketHandler> handler;
  std::vector<std::string> texts;
  std::vector<std::string> binaries;
  std::vector<bool> reading;
  bool closed = false;
};

// A handler opened on a recording peer, as the web server would.
struct OpenSocket {
  std::shared_ptr<WebSocketHandler> handler;
  std::shared_ptr<RecordingPeer> peer;

  static OpenSocket open(std::shared_ptr<WebSocketHandler> handler) {
    OpenSocket s{std::move(handler), std::make_shared<RecordingPeer>()};
    s.peer->handler = s.handler;
    s.handler->opened(s.peer);
    return s;
  }
};

struct ServiceFixture {
  static constexpr double kNow = 1800000000;

  ServiceFixture() : queue(sched.makeQueue("rendezvous")), bus(*queue, 1000) {}
  ~ServiceFixture() {
    if (logFile)
      std::fclose(logFile);
  }

  void run() { sched.runUntilIdle(); }

  WebRequest hostRequest(const SigningKey& key, const std::string& path, int64_t ts) const {
    std::string room = roomIdentifier(key.publicKey());
    WebRequest r;
    r.method = "GET";
    r.path = path;
    r.remote = "127.0.0.1";
    r.query = signedQuery(key, hostMessage(room, ts), ts);
    return r;
  }
  WebRequest phoneRequest(const SigningKey& phone,
                          const std::string& room,
                          const std::string& path,
                          int64_t ts) const {
    WebRequest r;
    r.method = "GET";
    r.path = path;
    r.remote = "127.0.0.1";
    r.query = phoneQuery(phone, room, path, ts);
    return r;
  }

  std::string logText() {
    std::fflush(logFile);
    std::rewind(logFile);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, logFile)) > 0)
      out.append(buf, n);
    return out;
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> queue;
  FixedWallClock clock{kNow};
  LocalBus bus;
  FILE* logFile = std::tmpfile();
  EventLog log{logFile, clock};
};

}  // namespace tavlio::rendezvous
