// The Beast web client against a TLS server on loopback: a CA made here, certificates for the
// right and the wrong names, and a client that trusts the CA or not.
#include "platform/linux/web/beast_web_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "anywhere/relay_stream.h"
#include "base/asio_queue.h"
#include "test_certificates.h"
#include "tls_test_server.h"

namespace tavlio {
namespace {

using testing::PemFiles;
using testing::TestCertificateAuthority;
using testing::TlsTestServer;

// Lines of what happened, in order, from the client's queue; waited on from the test.
class Events {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // Waits (at most 20 s) until there are `n` lines; returns them.
  std::vector<std::string> waitFor(size_t n) {
    std::unique_lock lock(mutex_);
    // The result of the wait is ignored on purpose of the return value: after a timeout the lines
    // so far are returned, and the caller's comparison shows what is missing.
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= n; });
    return lines_;
  }
  // Does not wait, so it suits checks that nothing further has arrived.
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Each test gets a fresh folder with its own CA and a certificate valid for both localhost and
// 127.0.0.1. Client callbacks run on queue, while the test thread blocks on Events.
class BeastWebClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavlio-web-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    folder = pattern;
    ca = std::make_unique<TestCertificateAuthority>(folder, "test-ca");
    good = ca->issue("localhost", {"DNS:localhost", "IP:127.0.0.1"});
  }
  void TearDown() override {
    queue->stop();
    std::filesystem::remove_all(folder);
  }
  std::shared_ptr<BeastWebClient> client(bool trustTestCa = true) {
    auto c = BeastWebClient::create(trustTestCa ? ca->files().certificate : "");
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : nullptr;
  }
  // "200 body" or "error"
  std::string fetch(WebClient& web, const std::string& url) {
    // Turns the asynchronous get() into a blocking call: the callback adds one line and waitFor(1)
    // holds the test thread until it is there. An HTTP error status is still an ok result, so a
    // 404 reads "404 status 404", and only a request without a response reads "error: ...".
    Events events;
    web.get(url, 10, queue, [&](Result<HttpResponse, WebError> r) {
      events.add(r.ok() ? std::to_string(r->status) + " " + r->body : "error: " + r.error().message);
    });
    auto lines = events.waitFor(1);
    return lines.empty() ? "no answer" : lines[0];
  }
  // Sets all handlers before start() so that no event is missed. They keep a reference to events,
  // which must outlive the socket; the tests declare it first, so it is destroyed last. A refused
  // URL gives null.
  std::unique_ptr<WebSocket> socket(WebClient& web,
                                    const std::string& url,
                                    Events& events,
                                    WebSocketOptions options = {}) {
    auto s = web.webSocket(url, options, queue);
    EXPECT_TRUE(s);
    if (!s)
      return nullptr;
    s->onOpen = [&events, q = queue.get()] {
      events.add(q->isCurrent() ? "open" : "open off the queue");
    };
    s->onText = [&events](std::string t) { events.add("text " + t); };
    // Only the size is recorded: 70000 bytes become "binary 70000".
    s->onBinary = [&events](Bytes b) { events.add("binary " + std::to_string(b.size())); };
    s->onEnd = [&events](std::optional<WebError> e) { events.add(e ? "end: error" : "end"); };
    s->start();
    return s;
  }
  std::string url(const char* scheme, const std::string& host, uint16_t port, const char* path) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
  }

  std::string folder;
  std::unique_ptr<TestCertificateAuthority> ca;
  PemFiles good;
  std::shared_ptr<AsioQueue> queue = std::make_shared<AsioQueue>("client");
};

TEST_F(BeastWebClientTest, GetsOverVerifiedTlsAndPassesEveryStatusOn) {
  TlsTestServer server(good.certificate, good.key);
  auto web = client();
  // The server puts the request target in its answer, so this also shows that path and query
  // arrive unchanged.
  EXPECT_EQ(fetch(*web, url("https", "localhost", server.port(), "/v1/ice?room=ab&sig=x-y_z")),
            "200 you asked for /v1/ice?room=ab&sig=x-y_z");
  EXPECT_EQ(fetch(*web, url("https", "127.0.0.1", server.port(), "/status/404")), "404 status 404");
  EXPECT_EQ(fetch(*web, url("https", "localhost", server.port(), "/status/500")), "500 status 500");
}

TEST_F(BeastWebClientTest, RefusesAnUntrustedCaOrAnotherName) {
  PemFiles elsewhere = ca->issue("elsewhere", {"DNS:elsewhere.test"});
  PemFiles nameOnly = ca->issue("name-only", {"DNS:localhost"});
  TestCertificateAuthority otherCa(folder, "other-ca");
  PemFiles foreign = otherCa.issue("foreign", {"DNS:localhost", "IP:127.0.0.1"});
  // Each row spoils one condition: the name, the address, the signer, or the client's trust in the
  // CA.
  struct Case {
    const char* what;
    PemFiles served;
    bool trust;
    const char* host;
  };
  const Case cases[] = {
      {"certificate for another name", elsewhere, true, "localhost"},
      {"IP address not in the certificate", nameOnly, true, "127.0.0.1"},
      {"signed by a CA nobody trusts", foreign, true, "localhost"},
      {"the test CA not trusted", good, false, "localhost"},
  };
  for (const auto& c : cases) {
    TlsTestServer server(c.served.certificate, c.served.key);
    auto web = client(c.trust);
    std::string got = fetch(*web, url("https", c.host, server.port(), "/hello"));
    // rfind with position 0 tests for a prefix. The prefix ties the failure to the TLS step, not
    // to connecting or to HTTP.
    EXPECT_EQ(got.rfind("error: TLS handshake", 0), 0u) << c.what << ": " << got;
    Events events;
    auto ws = socket(*web, url("wss", c.host, server.port(), "/v1/room/r/mac"), events);
    // The single line must be the error, so no "open" came before it.
    EXPECT_EQ(events.waitFor(1), (std::vector<std::string>{"end: error"})) << c.what;
  }
}

TEST_F(BeastWebClientTest, AWebSocketCarriesTextAndBinaryInOrderAndClosesGoingAway) {
  TlsTestServer server(good.certificate, good.key);
  auto web = client();
  Events events;
  auto ws = socket(*web, url("wss", "localhost", server.port(), "/v1/room/abc/mac?pk=1"), events);
  // Sent before the socket opens: they wait for it.
  Events sent;
  ws->sendText("hello", [&](std::optional<WebError> e) { sent.add(e ? "failed" : "sent"); });
  // A large message between two short ones: the echoes must still come back in the order of
  // sending.
  ws->sendBinary(Bytes(70000, 3), [&](std::optional<WebError> e) { sent.add(e ? "failed" : "sent"); });
  ws->sendText("world", [&](std::optional<WebError> e) { sent.add(e ? "failed" : "sent"); });
  // The server echoes each message in its own kind, so three sends give three lines after "open".
  EXPECT_EQ(events.waitFor(4), (std::vector<std::string>{"open", "text hello", "binary 70000",
                                                         "text world"}));
  EXPECT_EQ(sent.waitFor(3), (std::vector<std::string>{"sent", "sent", "sent"}));
  // 1001 is the WebSocket standard's "going away" code; the server records what it receives.
  ws->close(1001);
  EXPECT_EQ(server.waitForCloseCode(), 1001);
  ws.reset();
  // Lets callbacks already queued run before the count is checked; it must still be the four lines
  // from above.
  queue->sync([] {});
  EXPECT_EQ(events.now().size(), 4u) << "no callback after close()";
}

TEST_F(BeastWebClientTest, APeerCloseEndsCleanlyAndAnOversizedMessageWithAnError) {
  TlsTestServer server(good.certificate, good.key);
  auto web = client();
  {
    Events events;
    auto ws = socket(*web, url("wss", "localhost", server.port(), "/"), events);
    // This text makes the test server start the closing handshake, which the client must report as
    // an end without an error.
    ws->sendText("close", nullptr);
    EXPECT_EQ(events.waitFor(2), (std::vector<std::string>{"open", "end"}));
  }
  {
    Events events;
    WebSocketOptions options;
    // The limit is inclusive: the 4096-byte answer is delivered, and the one of 4097 bytes ends
    // the socket with an error.
    options.maxMessageSize = 4096;
    auto ws = socket(*web, url("wss", "localhost", server.port(), "/"), events, options);
    ws->sendText("send-big:4096", nullptr);
    ws->sendText("send-big:4097", nullptr);
    EXPECT_EQ(events.waitFor(3), (std::vector<std::string>{"open", "binary 4096", "end: error"}));
    Events after;
    // After the end a send still gets its completion, with an error, so a caller is not left
    // waiting.
    ws->sendText("late", [&](std::optional<WebError> e) { after.add(e ? "failed" : "sent"); });
    EXPECT_EQ(after.waitFor(1), (std::vector<std::string>{"failed"}));
  }
}

TEST_F(BeastWebClientTest, NothingAnswersAConnectionRefusedOrAPlainUrl) {
  auto web = client();
  // A port nobody listens on: bind one, note it, close it.
  uint16_t port;
  {
    TlsTestServer server(good.certificate, good.key);
    port = server.port();
  }
  EXPECT_EQ(fetch(*web, url("https", "127.0.0.1", port, "/")).rfind("error: connect", 0), 0u);
  // The scheme is refused before any connection is tried: the same dead port gives the URL error
  // here and not "error: connect".
  EXPECT_EQ(fetch(*web, url("http", "127.0.0.1", port, "/")), "error: not an https URL");
  // A WebSocket with a plain URL is refused at once by a null result, without any callback.
  EXPECT_EQ(web->webSocket(url("ws", "127.0.0.1", port, "/"), {}, queue), nullptr);
}

TEST_F(BeastWebClientTest, ARelayStreamOverRealTlsWaitsForReadyAndForTheAcks) {
  TlsTestServer server(good.certificate, good.key);
  auto web = client();
  const Bytes sent = [] {
    Bytes b(300 * 1000);
    // i * 31 alone repeats every 256 bytes as a byte value. Adding i >> 16 shifts the pattern by
    // one in each 64 KiB block, so swapped blocks show up: byte 0 is 0, byte 65536 is 1.
    for (size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<uint8_t>(i * 31 + (i >> 16));
    return b;
  }();
  Events events;
  std::mutex mutex;
  Bytes echoed;
  std::shared_ptr<RelayStream> relay;
  // The relay is built, wired and started in one block on the queue, so its callbacks on that
  // queue cannot run before all of them are set.
  queue->sync([&] {
    relay = std::make_shared<RelayStream>(
        url("wss", "localhost", server.port(), "/v1/relay/room/mac/session-1?pk=x"), queue, web);
    relay->onReady = [&] {
      events.add("ready");
      // The completion is expected once the server's acks have come; the server sends one after
      // each binary message it echoes.
      relay->send(sent, [&](std::optional<StreamError> e) { events.add(e ? "failed" : "acknowledged"); });
    };
    relay->onData = [&](Bytes b) {
      std::lock_guard lock(mutex);
      append(echoed, b);
      // The echo may come in pieces; the line is added when the total reaches 300000 bytes.
      if (echoed.size() == sent.size())
        events.add("echoed");
    };
    relay->onClose = [&](std::optional<StreamError> e) { events.add(e ? "closed: " + e->message : "closed"); };
    relay->start();
  });
  auto lines = events.waitFor(3);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ready");
  // The order of "acknowledged" and "echoed" is left open; only "ready" has a fixed place.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "acknowledged"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "echoed"), lines.end());
  {
    // onData fills echoed on the queue's thread, so reading it here needs the same lock.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(echoed == sent) << "in order and intact, " << echoed.size() << " bytes";
  }
  queue->sync([&] { relay->close(); });
  EXPECT_EQ(server.waitForCloseCode(), 1001);
  // The last reference held here is dropped on the queue's thread, where the relay's callbacks
  // run.
  queue->sync([&] { relay.reset(); });
}

TEST(SecureUrl, TakesOnlyHttpsAndWssWithAHost) {
  struct Case {
    const char* url;
    std::optional<SecureUrl> expected;
  };
  // Missing parts are filled in: no port gives 443, no path gives "/", and "?x=1" becomes "/?x=1".
  // Brackets come off an IPv6 host and a fragment is dropped. nullopt marks a URL that must be
  // refused: a plain scheme, a user part, an empty host, a space, or a port that is empty, 0,
  // above 65535 or not a number.
  const Case cases[] = {
      {"https://rv.test", SecureUrl{"rv.test", "443", "/"}},
      {"wss://rv.test:8443/v1/room/x/mac?pk=a&ts=1", SecureUrl{"rv.test", "8443", "/v1/room/x/mac?pk=a&ts=1"}},
      {"https://[::1]:9000/a#frag", SecureUrl{"::1", "9000", "/a"}},
      {"https://rv.test?x=1", SecureUrl{"rv.test", "443", "/?x=1"}},
      {"http://rv.test", std::nullopt},
      {"ws://rv.test", std::nullopt},
      {"https://user@rv.test", std::nullopt},
      {"https://rv.test:", std::nullopt},
      {"https://rv.test:0", std::nullopt},
      {"https://rv.test:70000", std::nullopt},
      {"https://rv.test:44a", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://rv.test/a b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseSecureUrl(c.url);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.url;
    // Fields are compared only when both sides have a value; a mismatch in presence has already
    // been reported above.
    if (got && c.expected) {
      EXPECT_EQ(got->host, c.expected->host) << c.url;
      EXPECT_EQ(got->port, c.expected->port) << c.url;
      EXPECT_EQ(got->target, c.expected->target) << c.url;
    }
  }
}

}  // namespace
}  // namespace tavlio
