/*
 * Opens a phone connection on a private queue, lets it run for a set time and gives the calling
 * thread a report of it. session() posts the setup to the queue, where the client's callbacks fill
 * the report in a shared Run. Two promises carry progress back: session() waits first for a
 * pairing code, which it approves or denies through the host, then for the end. It copies the
 * report and tears the client down on the queue, where that state lives.
 */
#include "client_phone.h"

#include <future>

#include "host_process.h"
#include "phone/phone_client.h"
#include "phone/tcp_client_stream.h"

namespace tavlio::robust {
namespace {

constexpr double kPingInterval = 0.2;
constexpr double kStepLimit = 15;  // seconds any one connection may take beyond its session

SessionConfig phoneConfig() {
  return SessionConfig{390, 844, 3, 30, PictureQuality::automatic, false, ScreenMode::mirror};
}

// The state of one connection, on the phone's queue.
struct Run : std::enable_shared_from_this<Run> {
  std::shared_ptr<AsioQueue> queue;
  std::shared_ptr<PhoneClient> client;
  SessionReport report;
  // Set at most once, guarded by codeSet, since a second set_value would throw. An empty string
  // means the connection ended without a pairing code.
  std::promise<std::string> code;
  bool codeSet = false;
  std::promise<void> done;
  bool finished = false;
  double seconds = 0;
  bool drop = false;
  // Set before the phone ends the session itself, so that onSessionClosed can tell this from a
  // close by the host.
  bool endFired = false;
  WorkHandle ticker, end;

  void finish() {
    if (finished)
      return;
    finished = true;
    if (ticker)
      ticker->cancel();
    if (end)
      end->cancel();
    // Without this, session() would sit out its whole first wait when no code was ever asked for.
    if (!codeSet) {
      codeSet = true;
      code.set_value(std::string());
    }
    done.set_value();
  }

  void tick() {
    if (finished || !client)
      return;
    client->send(MessageType::ping, {});
    ++report.pings;
    // A weak pointer keeps a pending timer from prolonging the life of the Run that holds its
    // handle.
    std::weak_ptr<Run> weak = weak_from_this();
    ticker = queue->after(kPingInterval, [weak] {
      if (auto self = weak.lock())
        self->tick();
    });
  }

  void authorized(const Authorized& a) {
    report.authorized = true;
    report.resumed = a.resumed;
    std::weak_ptr<Run> weak = weak_from_this();
    if (seconds <= 0) {
      client->sayGoodbye();
      return;
    }
    client->sendRecord(MessageType::sessionConfig, phoneConfig());
    tick();
    end = queue->after(seconds, [weak] {
      auto self = weak.lock();
      if (!self || self->finished)
        return;
      self->endFired = true;
      // finished is still false here, so without the cancel another ping could follow the goodbye.
      if (self->ticker)
        self->ticker->cancel();
      if (self->drop) {
        self->client->close();
      } else {
        self->client->sayGoodbye();
      }
    });
  }
};

}  // namespace

ClientPhone::ClientPhone(const Identity& identity)
    : queue_(std::make_shared<AsioQueue>("phone")),
      identity_{identity.deviceID, identity.deviceName, identity.key},
      knownHosts_(std::make_shared<KnownHosts>(KnownHosts::inMemory())) {}

ClientPhone::~ClientPhone() {
  queue_->stop();
}

SessionReport ClientPhone::session(HostProcess& host, double seconds, bool approve, bool drop) {
  auto run = std::make_shared<Run>();
  run->queue = queue_;
  run->seconds = seconds;
  run->drop = drop;
  auto codeFuture = run->code.get_future();
  auto doneFuture = run->done.get_future();
  uint16_t port = host.port();
  queue_->async([run, port, this] {
    auto stream = std::make_unique<TcpClientStream>(*queue_, "127.0.0.1", port);
    run->client = PhoneClient::create(std::move(stream), queue_, identity_, knownHosts_);
    // The Run owns the client and the client holds these callbacks, so strong captures would form
    // a cycle.
    std::weak_ptr<Run> weak = run;
    run->client->onPairingCode = [weak](const std::string& code) {
      auto self = weak.lock();
      if (!self || self->codeSet)
        return;
      self->report.askedToPair = true;
      self->codeSet = true;
      self->code.set_value(code);
    };
    run->client->onAuthorized = [weak](const Authorized& a) {
      if (auto self = weak.lock())
        self->authorized(a);
    };
    run->client->onFailed = [weak](const PhoneFailure& failure) {
      if (auto self = weak.lock()) {
        self->report.failure = describe(failure);
        self->finish();
      }
    };
    run->client->onMessage = [weak](MessageType type, const Bytes&) {
      if (auto self = weak.lock()) {
        ++self->report.messages;
        self->report.pongs += type == MessageType::pong;
      }
    };
    run->client->onSessionClosed = [weak](std::optional<StreamError>) {
      if (auto self = weak.lock()) {
        // With zero seconds the phone says goodbye without setting endFired, hence the second
        // condition.
        self->report.closedByHost = !self->endFired && self->seconds > 0;
        self->finish();
      }
    };
    run->client->start();
  });

  const auto limit = std::chrono::duration<double>(seconds + kStepLimit);
  // With no pairing prompt this wait spans the whole session, up to 20 s for a 5 s one, and the
  // next wait then returns at once.
  if (codeFuture.wait_for(limit) == std::future_status::ready) {
    std::string code = codeFuture.get();
    if (!code.empty()) {
      std::string out;
      if (approve && host.control({"approve", "--code", code}, &out) != 0)
        queue_->sync([&] { run->report.failure = "approve failed: " + out; });
      else if (!approve)
        host.control({"deny"});
    }
  }
  bool ended = doneFuture.wait_for(limit) == std::future_status::ready;
  SessionReport report;
  queue_->sync([&] {
    if (!ended && run->report.failure.empty())
      run->report.failure = "the connection did not end in time";
    report = run->report;
    if (run->client) {
      // The handlers go before close(), so the teardown cannot report a failure or an end of its
      // own.
      run->client->onFailed = nullptr;
      run->client->onSessionClosed = nullptr;
      run->client->close();
    }
    run->client.reset();
    // Does nothing after a normal end; after a timeout it cancels the timers.
    run->finish();
  });
  return report;
}

}  // namespace tavlio::robust
