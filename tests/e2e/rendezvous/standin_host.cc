// A stand-in for the host's reach-from-anywhere side, for the rendezvous end-to-end tests: it
// holds the host's signalling socket in its room (signed with the host's identity key),
// publishes the phones it is told are paired, and bridges every relay session the service
// announces to the real host's TCP port, so the phone's whole session runs through the relay.
//
//   rendezvous_standin_host --service URL --ca FILE --key-file FILE --forward PORT
//                           [--phone-identity FILE]... [--pairing-window SECONDS]
//
// --key-file holds the identity key's 32 raw bytes in standard base64 (as the host's keychain
// file keeps them); each --phone-identity is a tavlio-phone identity file whose public key is
// published as paired. It prints one line per event:
// "online ROOM", "published STATUS", "relay SESSION", "ready SESSION", "closed SESSION".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/asio_queue.h"
#include "base/base64.h"
#include "base/wall_clock.h"
#include "phone/phone_identity.h"
#include "phone/relay_via_stream.h"
#include "phone/tcp_client_stream.h"
#include "phone/ws_client.h"
#include "protocol/rendezvous_signing.h"

namespace tavlio {
namespace {

void say(const std::string& line) {
  // Flushed per line, because stdout into a pipe is block-buffered and a waiting test would not
  // see the event in time.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

struct Options {
  std::string service, ca, keyFile;
  uint16_t forward = 0;
  std::vector<std::string> phones;
  int64_t pairingWindow = 0;
};

// Joins one relay session to one TCP connection to the host on this machine. The relay opens
// first, and the TCP side is started by the relay's "ready". It must be owned by a shared_ptr,
// since start and the later callbacks take shared references to it.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(AsioQueue& queue, uint16_t port, std::unique_ptr<MessageSocket> relay, std::string name)
      : queue_(queue), port_(port), relay_(std::move(relay)), name_(std::move(name)) {}

  void start(const std::string& url) {
    auto self = shared_from_this();
    relay_->onText = [self](const std::string& text) {
      // tcp_ is set by the first "ready", so a repeated one does not open a second connection.
      if (text == "ready" && !self->tcp_) {
        say("ready " + self->name_);
        self->relay_->sendText("ack:0");
        self->connectHost();
      }
    };
    relay_->onBinary = [self](std::string data) {
      // Bytes count towards the acknowledgement when they arrive, even if they still wait in
      // early_ for the TCP side.
      self->received_ += int64_t(data.size());
      self->scheduleAck();
      if (self->tcpReady_)
        self->tcp_->send(Bytes(data.begin(), data.end()), nullptr);
      else
        self->early_.push_back(std::move(data));
    };
    relay_->onClose = [self](std::optional<std::string>) { self->end(); };
    relay_->open(url);
    // The caller's own reference is a temporary that goes away after start, so the bridge holds
    // itself until end.
    keep_ = self;
  }

 private:
  void connectHost() {
    auto self = shared_from_this();
    tcp_ = std::make_unique<TcpClientStream>(queue_, "127.0.0.1", port_);
    tcp_->onReady = [self] {
      // The early pieces go out in arrival order within this callback, ahead of whatever the relay
      // delivers afterwards.
      self->tcpReady_ = true;
      for (auto& d : self->early_)
        self->tcp_->send(Bytes(d.begin(), d.end()), nullptr);
      self->early_.clear();
    };
    tcp_->onData = [self](Bytes data) {
      // Cuts the data into messages of at most kPiece bytes: two and a half times kPiece becomes
      // two full messages and one half-size one.
      for (size_t off = 0; off < data.size(); off += RelayViaStream::kPiece) {
        size_t n = std::min(RelayViaStream::kPiece, data.size() - off);
        self->relay_->sendBinary(
            std::string(data.begin() + long(off), data.begin() + long(off + n)), nullptr);
      }
    };
    tcp_->onClose = [self](std::optional<StreamError>) { self->end(); };
    tcp_->start();
  }

  void scheduleAck() {
    // One timer serves everything that arrives while it is pending. The total is cumulative and
    // read when the timer fires, so first pieces of 1000, 500 and 200 bytes within 0.03 s give a
    // single "ack:1700".
    if (ackPending_)
      return;
    ackPending_ = true;
    auto self = shared_from_this();
    queue_.after(0.03, [self] {
      self->ackPending_ = false;
      if (!self->ended_)
        self->relay_->sendText("ack:" + std::to_string(self->received_));
    });
  }

  // Either side's close leads here, and the flag makes the second call do nothing. Both onClose
  // handlers are cleared before their side is closed, so closing does not call back into this
  // method.
  void end() {
    if (ended_)
      return;
    ended_ = true;
    say("closed " + name_);
    relay_->onClose = nullptr;
    relay_->close();
    if (tcp_) {
      tcp_->onClose = nullptr;
      tcp_->close();
    }
    // Gives up the self-reference in a later task, so that dropping it cannot destroy the bridge
    // while one of its own callbacks is still running.
    queue_.async([self = std::move(keep_)] {});
  }

  AsioQueue& queue_;
  uint16_t port_;
  std::unique_ptr<MessageSocket> relay_;
  std::unique_ptr<TcpClientStream> tcp_;
  std::string name_;
  std::vector<std::string> early_;
  std::shared_ptr<Bridge> keep_;
  int64_t received_ = 0;
  bool tcpReady_ = false;
  bool ackPending_ = false;
  bool ended_ = false;
};

// Returns 2 without a usable key, and 1 once the signalling socket has closed. There is no
// successful end: it serves until it is stopped.
int run(const Options& o) {
  std::ifstream in(o.keyFile);
  std::string text;
  std::getline(in, text);
  auto raw = base64Decode(text);
  auto key = raw ? SigningKey::fromRaw(*raw) : std::nullopt;
  if (!key) {
    std::fprintf(stderr, "standin: no key in %s\n", o.keyFile.c_str());
    return 2;
  }
  AsioQueue queue("standin", false);
  SystemWallClock clock;
  WsClientOptions ws;
  ws.caFile = o.ca;
  std::string room = rendezvous::roomIdentifier(key->publicKey());
  // The signed message contains the current time, so the URL is made anew for each connection
  // rather than kept.
  auto signedFor = [&](const std::string& path) {
    int64_t ts = int64_t(clock.unixNow());
    return rendezvousUrl(o.service, path,
                         rendezvous::signedQuery(*key, rendezvous::hostMessage(room, ts), ts),
                         true);
  };
  auto signalling = makeWsClient(queue, ws);
  signalling->onOpen = [&] {
    say("online " + room);
    nlohmann::json body = {{"phones", o.phones}};
    // The window is sent as an absolute time: 60 seconds asked for at time 1000 become 1060.
    // Without a window the field is left out.
    if (o.pairingWindow > 0)
      body["pairingUntil"] = int64_t(clock.unixNow()) + o.pairingWindow;
    // The signature covers this exact text, so the same string must be signed and posted;
    // serialising twice could break the match.
    std::string text = body.dump();
    int64_t ts = int64_t(clock.unixNow());
    auto url = rendezvousUrl(
        o.service, "/v1/room/" + room + "/phones",
        rendezvous::signedQuery(*key, rendezvous::phonesMessage(room, ts, toBytes(text)), ts),
        false);
    httpRequest(queue, ws, "POST", *url, text,
                [](HttpAnswer a) { say("published " + std::to_string(a.status)); });
  };
  signalling->onText = [&](std::string text) {
    // With exceptions off, text that is not JSON gives a discarded value, which is no object and
    // is dropped by the next check.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("type", "") != "relay" || !doc.contains("session"))
      return;
    std::string session = doc["session"].get<std::string>();
    say("relay " + session);
    auto url = signedFor("/v1/relay/" + room + "/mac/" + session);
    std::make_shared<Bridge>(queue, o.forward, makeWsClient(queue, ws), session)->start(*url);
  };
  signalling->onClose = [&](std::optional<std::string> error) {
    std::fprintf(stderr, "standin: signalling closed: %s\n", error.value_or("cleanly").c_str());
    // Makes queue.run() return, which ends the process.
    queue.ioContext().stop();
  };
  // Declared after the socket it uses, so it is destroyed before it.
  RepeatingTimer ping(queue, 25, 25, [&] { signalling->sendText("ping"); });
  signalling->open(*signedFor("/v1/room/" + room + "/mac"));
  queue.run();
  return 1;
}

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  tavlio::Options o;
  // Arguments are taken as name and value pairs; an unknown name ends the program with 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--service")
      o.service = v;
    else if (a == "--ca")
      o.ca = v;
    else if (a == "--key-file")
      o.keyFile = v;
    else if (a == "--forward")
      o.forward = uint16_t(std::stoi(v));
    else if (a == "--phone-identity") {
      std::ifstream in(v);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto identity = tavlio::PhoneIdentity::parse(text);
      if (!identity)
        return 2;
      o.phones.push_back(tavlio::base64UrlEncode(identity->key.publicKey()));
    } else if (a == "--pairing-window")
      o.pairingWindow = std::stoll(v);
    else
      return 2;
  }
  return tavlio::run(o);
}
