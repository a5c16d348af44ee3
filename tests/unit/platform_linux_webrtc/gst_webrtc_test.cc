// Two real webrtcbin peers in this process, ICE on 127.0.0.1: the phone's side offers and opens
// the channel, the host's side answers through PeerLink, and the data-channel stream carries
// megabytes both ways intact and in order.
#include "platform/linux/webrtc/gst_webrtc.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "anywhere/peer_link.h"
#include "base/asio_queue.h"

#if defined(TAVLIO_SANITIZER_BUILD)
// GLib and GStreamer keep process-wide allocations (type system, registry, thread pools) that
// are never freed: leaks allocated through those libraries are not reported here.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n"
         "leak:libgstwebrtc\nleak:libgstnice\nleak:libnice.so\nleak:libgio-2.0.so\n";
}
#endif

namespace tavlio {
namespace {

// A byte pattern in which a lost, repeated or reordered 64 KiB piece shows.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<uint8_t>(i * 7 + (i >> 16) * 13 + seed);
  return b;
}

class Waiter {
 public:
  template <typename Fn>
  void update(Fn fn) {
    std::lock_guard lock(mutex_);
    fn();
    cv_.notify_all();
  }
  template <typename Pred>
  bool waitUntil(Pred pred, int seconds = 60) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), pred);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

class GstWebRtcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = GstPeerConnectionFactory::create({{"127.0.0.1"}});
    if (!factory)
      GTEST_SKIP() << "webrtcbin is not installed";
  }
  void TearDown() override {
    hostQueue->sync([this] {
      stream.reset();
      link.reset();
    });
    phoneQueue->sync([this] {
      if (channel)
        channel->close();
      channel.reset();
      if (phone)
        phone->close();
      phone.reset();
    });
    hostQueue->stop();
    phoneQueue->stop();
  }

  // The phone offers; the host answers; candidates cross over the two queues.
  void connect() {
    hostQueue->sync([this] {
      link = PeerLink::create(*factory, {}, hostQueue);
      ASSERT_TRUE(link);
      link->onCandidate = [this](IceCandidate c) {
        phoneQueue->async([this, c] { phone->addIceCandidate(c); });
      };
      link->onChannelStream = [this](std::shared_ptr<DataChannelStream> s) {
        stream = s;
        stream->onData = [this](Bytes b) {
          waiter.update([&] { append(hostReceived, b); });
        };
        stream->onClose = [this](std::optional<StreamError>) {
          waiter.update([&] { hostClosed = true; });
        };
        stream->onReady = [this] { waiter.update([&] { hostReady = true; }); };
        stream->start();
      };
    });
    phoneQueue->sync([this] {
      phone = factory->create({}, phoneQueue);
      ASSERT_TRUE(phone);
      channel = phone->createDataChannel("tavlio");
      ASSERT_TRUE(channel);
      channel->onMessage = [this](Bytes b) {
        waiter.update([&] {
          ++phoneMessages;
          largestMessage = std::max(largestMessage, b.size());
          append(phoneReceived, b);
        });
      };
      channel->onState = [this](DataChannelState s) {
        if (s == DataChannelState::open)
          waiter.update([&] { phoneOpen = true; });
      };
      phone->onLocalCandidate = [this](IceCandidate c) {
        hostQueue->async([this, c] {
          if (link)
            link->addCandidate(c);
        });
      };
      phone->createOffer([this](std::optional<std::string> offer) {
        ASSERT_TRUE(offer);
        hostQueue->async([this, offer] {
          link->accept(*offer, [this](std::optional<std::string> answer) {
            waiter.update([&] { answered = answer.has_value(); });
            if (!answer)
              return;
            phoneQueue->async([this, answer] {
              phone->setRemoteDescription(SdpKind::answer, *answer, [this](bool ok) {
                waiter.update([&] { phoneApplied = ok; });
              });
            });
          });
        });
      });
    });
    ASSERT_TRUE(waiter.waitUntil([&] { return hostReady && phoneOpen; }))
        << "answered " << answered << ", applied " << phoneApplied;
  }

  std::shared_ptr<GstPeerConnectionFactory> factory;
  std::shared_ptr<AsioQueue> hostQueue = std::make_shared<AsioQueue>("kestrow.net");
  std::shared_ptr<AsioQueue> phoneQueue = std::make_shared<AsioQueue>("phone");
  std::shared_ptr<PeerLink> link;                 // host queue
  std::shared_ptr<DataChannelStream> stream;      // host queue
  std::unique_ptr<PeerConnection> phone;          // phone queue
  std::shared_ptr<DataChannel> channel;           // phone queue
  Waiter waiter;
  // Under the waiter's lock.
  bool answered = false, phoneApplied = false, hostReady = false, phoneOpen = false;
  bool hostClosed = false;
  Bytes hostReceived, phoneReceived;
  size_t phoneMessages = 0, largestMessage = 0;
  std::vector<int> completions;
};

TEST_F(GstWebRtcTest, TheDataChannelStreamCarriesMegabytesBothWaysInOrder) {
  connect();
  const Bytes toPhone = pattern(3 * 1024 * 1024 + 12345, 1);
  const Bytes toHost = pattern(2 * 1024 * 1024 + 777, 2);
  // Host to phone: six sends handed over at once, each cut into 64 KiB messages.
  hostQueue->async([&] {
    const size_t part = (toPhone.size() + 5) / 6;
    for (int i = 0; i < 6; ++i) {
      size_t from = i * part, to = std::min(toPhone.size(), from + part);
      stream->send(Bytes(toPhone.begin() + from, toPhone.begin() + to),
                   [this, i](std::optional<StreamError> e) {
                     waiter.update([&] { completions.push_back(e ? -1 : i); });
                   });
    }
  });
  // Phone to host: messages of 64 KiB, written while the channel's buffer has room.
  auto offset = std::make_shared<size_t>(0);
  auto pump = std::make_shared<std::function<void()>>();
  *pump = [this, &toHost, offset, pump] {
    while (*offset < toHost.size() && channel->bufferedAmount() < 1024 * 1024) {
      size_t n = std::min<size_t>(65536, toHost.size() - *offset);
      ASSERT_TRUE(channel->send(ByteView(toHost.data() + *offset, n)));
      *offset += n;
    }
    if (*offset < toHost.size())
      phoneQueue->after(0.005, *pump);
  };
  phoneQueue->async(*pump);
  ASSERT_TRUE(waiter.waitUntil([&] {
    return phoneReceived.size() >= toPhone.size() && hostReceived.size() >= toHost.size() &&
           completions.size() == 6;
  })) << "phone has " << phoneReceived.size() << ", host has " << hostReceived.size();
  phoneQueue->sync([pump] { *pump = nullptr; });
  waiter.update([&] {
    EXPECT_TRUE(phoneReceived == toPhone) << "host to phone intact and in order";
    EXPECT_TRUE(hostReceived == toHost) << "phone to host intact and in order";
    EXPECT_EQ(completions, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(largestMessage, 65536u);
    EXPECT_GE(phoneMessages, toPhone.size() / 65536);
    EXPECT_FALSE(hostClosed);
  });
  // The phone closing its channel ends the host's stream.
  phoneQueue->sync([this] { channel->close(); });
  EXPECT_TRUE(waiter.waitUntil([&] { return hostClosed; }));
}

TEST_F(GstWebRtcTest, AnOfferWithoutADataChannelGetsNoAnswer) {
  for (const char* offer : {"this is not SDP", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}) {
    std::optional<std::optional<std::string>> result;
    hostQueue->sync([&] {
      link = PeerLink::create(*factory, {}, hostQueue);
      ASSERT_TRUE(link);
      link->accept(offer, [&](std::optional<std::string> answer) {
        waiter.update([&] { result = answer; });
      });
    });
    ASSERT_TRUE(waiter.waitUntil([&] { return result.has_value(); }, 20)) << offer;
    EXPECT_FALSE(*result) << offer;
    hostQueue->sync([&] { link.reset(); });
  }
}

TEST(GstIceServerUrl, WritesTheFormWebrtcbinTakes) {
  struct Case {
    std::string url;
    std::optional<std::string> user, credential;
    std::string expected;
  };
  const Case cases[] = {
      {"stun:stun.rv.test:3478", {}, {}, "stun://stun.rv.test:3478"},
      {"turn:127.0.0.1:3478?transport=udp", "1700000000:room", "a+b/c=",
       "turn://1700000000%3Aroom:a%2Bb%2Fc%3D@127.0.0.1:3478?transport=udp"},
      {"turns:t.test:5349", "u", "p", "turns://u:p@t.test:5349"},
      {"turn:t.test:3478", {}, {}, ""},
      {"http://t.test", {}, {}, ""},
      {"stun:", {}, {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gstIceServerUrl(c.url, c.user, c.credential), c.expected) << c.url;
}

TEST(SdpMids, InMLineOrder) {
  EXPECT_EQ(sdpMids("v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n"
                    "m=audio 9 RTP\r\na=sendrecv\r\nm=video 9 RTP\r\na=mid:v\r\n"),
            (std::vector<std::string>{"0", "", "v"}));
}

}  // namespace
}  // namespace tavlio
