// Relay throughput: 16 MB from the phone's RelayViaStream through the service (plain WebSocket
// on loopback, one instance, the acknowledgement window in play) to a host end that
// acknowledges every 30 ms, against the same 16 MB over a direct loopback TCP connection.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "bench_ratio.h"
#include "phone/relay_via_stream.h"
#include "phone/tcp_client_stream.h"
#include "phone/ws_client.h"
#include "rendezvous/event_log.h"
#include "rendezvous/limits.h"
#include "rendezvous/local_bus.h"
#include "rendezvous/rendezvous_service.h"
#include "rendezvous/web_server.h"

namespace tavlio {
namespace {

constexpr size_t kBytes = 16 * 1000 * 1000;
constexpr size_t kChunk = 256 * 1024;  // what the framed connection hands a transport at most

// A count the benchmark thread waits on.
struct Counter {
  void add(size_t n) {
    std::lock_guard lock(m);
    value += n;
    cv.notify_all();
  }
  void waitFor(size_t target) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return value >= target; });
  }
  std::mutex m;
  std::condition_variable cv;
  size_t value = 0;
};

struct Relay {
  Relay() : service("svc"), clients("clients") {
    service.sync([&] {
      bus = std::make_unique<rendezvous::LocalBus>(service, 1 << 16);
      app = std::make_unique<rendezvous::RendezvousService>(service, clock, *bus, log,
                                                            rendezvous::ServiceConfig{});
      gate = std::make_unique<rendezvous::AddressGate>(rendezvous::GateLimits{});
      rendezvous::WebServerOptions options;
      options.port = 0;
      auto started = rendezvous::WebServer::start(service, *app, *gate, log, options);
      web = std::move(started.value());
    });
    base = "http://127.0.0.1:" + std::to_string(web->port());
    room = rendezvous::roomIdentifier(host.publicKey());
    Counter step;
    clients.sync([&] { openHost(step); });
    step.waitFor(1);  // published
    clients.sync([&] {
      phoneStream = std::make_unique<RelayViaStream>(
          clients, [this] { return makeWsClient(clients, {}); }, base, room, phone, clock);
      phoneStream->onReady = [&step] { step.add(1); };
      phoneStream->start();
    });
    step.waitFor(2);
  }

  std::string signedUrl(const std::string& path, bool websocket) {
    int64_t ts = int64_t(clock.unixNow()) - int64_t(tick++);  // each query its own
    return *rendezvousUrl(base, path,
                          rendezvous::signedQuery(host, rendezvous::hostMessage(room, ts), ts),
                          websocket);
  }

  void openHost(Counter& step) {
    signalling = makeWsClient(clients, {});
    signalling->onOpen = [this, &step] {
      nlohmann::json list = nlohmann::json::array({base64UrlEncode(phone.publicKey())});
      std::string body = nlohmann::json{{"phones", list}}.dump();
      int64_t ts = int64_t(clock.unixNow());
      auto url = rendezvousUrl(
          base, "/v1/room/" + room + "/phones",
          rendezvous::signedQuery(host, rendezvous::phonesMessage(room, ts, toBytes(body)), ts),
          false);
      httpRequest(clients, {}, "POST", *url, body, [&step](HttpAnswer) { step.add(1); });
    };
    signalling->onText = [this](std::string text) {
      auto doc = nlohmann::json::parse(text, nullptr, false);
      if (!doc.is_object() || doc.value("type", "") != "relay")
        return;
      hostEnd = makeWsClient(clients, {});
      hostEnd->onText = [this](const std::string& t) {
        if (t == "ready")
          hostEnd->sendText("ack:0");
      };
      hostEnd->onBinary = [this](std::string data) {
        received += data.size();
        arrived.add(data.size());
        if (!ackTimer || ackTimer->isCancelled())
          ackTimer = clients.after(0.03, [this] {
            ackTimer.reset();
            hostEnd->sendText("ack:" + std::to_string(received));
          });
      };
      hostEnd->open(
          signedUrl("/v1/relay/" + room + "/mac/" + doc["session"].get<std::string>(), true));
    };
    signalling->open(signedUrl("/v1/room/" + room + "/mac", true));
  }

  ~Relay() {
    clients.sync([&] {
      if (ackTimer)
        ackTimer->cancel();
      phoneStream.reset();
      hostEnd.reset();
      signalling.reset();
    });
    clients.stop();
    service.sync([&] { web->stop(); });
    service.stop();
  }

  AsioQueue service, clients;
  SystemWallClock clock;
  rendezvous::EventLog log{nullptr, clock};
  std::unique_ptr<rendezvous::LocalBus> bus;
  std::unique_ptr<rendezvous::RendezvousService> app;
  std::unique_ptr<rendezvous::AddressGate> gate;
  std::unique_ptr<rendezvous::WebServer> web;
  std::string base, room;
  SigningKey host = SigningKey::generate();
  SigningKey phone = SigningKey::generate();
  std::unique_ptr<MessageSocket> signalling, hostEnd;
  std::unique_ptr<RelayViaStream> phoneStream;
  WorkHandle ackTimer;
  size_t received = 0;  // on the clients' queue
  size_t tick = 0;
  Counter arrived;
};

void sendAll(AsioQueue& queue, ByteStream& stream) {
  queue.async([&] {
    for (size_t sent = 0; sent < kBytes; sent += kChunk)
      stream.send(Bytes(std::min(kChunk, kBytes - sent), 7), nullptr);
  });
}

void BM_Relay(benchmark::State& state) {
  Relay relay;
  for (auto _ : state) {
    size_t target = relay.arrived.value + kBytes;
    sendAll(relay.clients, *relay.phoneStream);
    relay.arrived.waitFor(target);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}

void BM_DirectTcp(benchmark::State& state) {
  namespace asio = boost::asio;
  AsioQueue queue("tcp");
  asio::ip::tcp::acceptor acceptor(queue.ioContext(), {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket peer(queue.ioContext());
  std::vector<uint8_t> buffer(1 << 16);
  Counter arrived;
  std::function<void()> read = [&] {
    peer.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, size_t n) {
      if (ec)
        return;
      arrived.add(n);
      read();
    });
  };
  Counter ready;
  std::unique_ptr<TcpClientStream> stream;
  queue.sync([&] {
    acceptor.async_accept(peer, [&](boost::system::error_code) { read(); });
    stream =
        std::make_unique<TcpClientStream>(queue, "127.0.0.1", acceptor.local_endpoint().port());
    stream->onReady = [&] { ready.add(1); };
    stream->start();
  });
  ready.waitFor(1);
  for (auto _ : state) {
    size_t target = arrived.value + kBytes;
    sendAll(queue, *stream);
    arrived.waitFor(target);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
  queue.sync([&] {
    stream.reset();
    boost::system::error_code ec;
    peer.close(ec);
    acceptor.close(ec);
  });
  queue.stop();
}

BENCHMARK(BM_Relay)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectTcp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavlio::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("relay / direct TCP, 16 MB", "BM_Relay/real_time", "BM_DirectTcp/real_time",
                      0.25);
  benchmark::Shutdown();
  return 0;
}
