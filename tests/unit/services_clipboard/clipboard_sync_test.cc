/*
 * Checks clipboard sharing in both directions between a simulated pasteboard and a phone that is
 * played by direct route dispatches. Local copies are found by a poll that compares change counts,
 * so most tests copy something, advance the clock by the half-second interval and look at what the
 * output recorded. Text from the phone is written to the pasteboard, its change count is
 * remembered so that it is not sent back, and a paste may follow. Sessions decide when the poll
 * runs.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/sim_scheduler.h"
#include "platform/sim/pasteboard/sim_pasteboard.h"
#include "protocol/json_codec.h"
#include "services/clipboard/clipboard_sync.h"

namespace tavlio {
namespace {

// Decodes clipboard messages as they arrive and drops other types. A payload that fails to decode
// is kept as an empty entry, so it shows up as a failure in sentTexts instead of vanishing.
class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    std::lock_guard guard(lock_);
    if (type == MessageType::clipboard)
      items.push_back(decodeRecord<ClipboardItem>(payload));
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<std::optional<ClipboardItem>> items;

 private:
  std::mutex lock_;
};

class ClipboardSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sync = ClipboardSync::create({mainQueue, serverQueue, pasteboard, [this] {
                                    // Records when the paste was asked for and whether that
                                    // happened on the server queue, so both can be checked
                                    // afterwards.
                                    pastes.push_back({scheduler.now(), serverQueue->isCurrent()});
                                  }});
    sync->attach(output);
    sync->registerRoutes(routes);
  }
  // A `clipboard` message from the phone, as the server's dispatch hands it over.
  void fromPhone(Bytes payload) { routes.dispatch(MessageType::clipboard, payload); }
  // Draining the queues lets the watch begin and take its starting change count. A copy made after
  // this call therefore counts as new.
  void start() {
    sync->sessionStarted(false);
    scheduler.runUntilIdle();
  }
  std::vector<std::string> sentTexts() {
    std::vector<std::string> out;
    for (auto& item : output->items) {
      EXPECT_TRUE(item.has_value());
      if (item) {
        // Checked for every item sent from here: the request to paste at once belongs to the
        // phone's messages and must not go out with local copies.
        EXPECT_FALSE(item->pasteNow);
        out.push_back(item->text);
      }
    }
    return out;
  }

  SimScheduler scheduler;
  std::shared_ptr<SimQueue> mainQueue = scheduler.makeQueue("main");
  std::shared_ptr<SimQueue> serverQueue = scheduler.makeQueue("kestrow.net");
  std::shared_ptr<SimPasteboard> pasteboard = std::make_shared<SimPasteboard>();
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<ClipboardSync> sync;
  RouteTable routes;
  std::vector<std::pair<double, bool>> pastes;  // time, on the server queue
};

TEST_F(ClipboardSyncTest, RoutesTheClipboard) {
  // Goes through all byte values instead of a list of types, so a message type added later is
  // covered without touching this test.
  for (int byte = 0; byte < 256; ++byte) {
    auto type = messageTypeFromByte(uint8_t(byte));
    if (type) {
      EXPECT_EQ(routes.serves(*type), *type == MessageType::clipboard) << messageTypeName(*type);
    }
  }
}

TEST_F(ClipboardSyncTest, WhatWasThereBeforeTheSessionIsNotSent) {
  pasteboard->copy("before");
  start();
  scheduler.advance(5);
  EXPECT_TRUE(sentTexts().empty());
  pasteboard->copy("after");
  scheduler.advance(0.5);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"after"});
}

TEST_F(ClipboardSyncTest, EachCopyIsSentOnceEvenWhenTheTextRepeats) {
  start();
  pasteboard->copy("same");
  // Just short of the half-second poll nothing may have gone out; the next hundredth reaches it.
  scheduler.advance(0.49);
  EXPECT_TRUE(sentTexts().empty());
  scheduler.advance(0.01);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"same"});
  scheduler.advance(2);
  // The text is the same but the change count is not, and the count is what decides. Comparing
  // texts would lose this second copy.
  pasteboard->copy("same");
  scheduler.advance(0.5);
  EXPECT_EQ(sentTexts(), (std::vector<std::string>{"same", "same"}));
}

TEST_F(ClipboardSyncTest, QuietPollReadsOnlyTheChangeCount) {
  start();
  scheduler.advance(10);
  // An idle poll must not touch the contents: twenty intervals pass without a read of types or
  // text.
  EXPECT_EQ(pasteboard->typeReads(), 0);
  EXPECT_EQ(pasteboard->stringReads(), 0);
}

TEST_F(ClipboardSyncTest, MarkedContentStaysHere) {
  start();
  for (const char* marker : {kConcealedType, kTransientType, kPasswordManagerHintType}) {
    pasteboard->copy("hunter2", {"public.utf8-plain-text", marker});
    scheduler.advance(0.5);
    EXPECT_TRUE(sentTexts().empty()) << marker;
    // Not retried later either.
    scheduler.advance(1.5);
    EXPECT_TRUE(sentTexts().empty()) << marker;
  }
  // The marker is found from the types alone, so the text of marked content is not even read.
  EXPECT_EQ(pasteboard->stringReads(), 0);
  pasteboard->copy("ordinary");
  scheduler.advance(0.5);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"ordinary"});
}

TEST_F(ClipboardSyncTest, SizeRule) {
  start();
  // The limit is exclusive: 1,999,999 bytes go out and 2,000,000 do not. Empty text and content
  // without text are skipped too.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::string(1999999, 'a'), true},
      {std::string(2000000, 'b'), false},
      {std::string(), false},
      {std::nullopt, false},                               // an image, no text
      {std::string(1999996, 'x') + "\xE2\x82\xAC", true},  // 1,999,999 bytes with a wide tail
  };
  size_t expected = 0;
  for (const auto& [text, sent] : cases) {
    pasteboard->copy(text);
    scheduler.advance(0.5);
    // The output is not cleared between cases, so the count grows by one for a sent text and stays
    // put for a skipped one.
    expected += sent;
    EXPECT_EQ(output->items.size(), expected) << (text ? text->size() : 0);
  }
  // Length is counted in UTF-8 bytes: 666,667 three-byte characters are 2,000,001 bytes.
  std::string wide;
  for (int i = 0; i < 666667; ++i)
    wide += "\xE2\x82\xAC";
  pasteboard->copy(wide);
  scheduler.advance(0.5);
  EXPECT_EQ(output->items.size(), expected);
}

TEST_F(ClipboardSyncTest, PhoneTextIsNotEchoedBack) {
  start();
  fromPhone(encodeRecord(ClipboardItem{"from phone", false}));
  scheduler.runUntilIdle();
  EXPECT_EQ(pasteboard->string(), "from phone");
  // Writing the phone's text raises the pasteboard's change count. The poll must skip exactly that
  // count, while the local copy below gets a newer one and is sent.
  EXPECT_EQ(sync->ignoreChangeCount(), pasteboard->changeCount());
  scheduler.advance(3);
  EXPECT_TRUE(sentTexts().empty());
  EXPECT_TRUE(pastes.empty());
  pasteboard->copy("local");
  scheduler.advance(0.5);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"local"});
}

TEST_F(ClipboardSyncTest, PasteNowPastesOnceFiftyMillisecondsLaterOnTheServerQueue) {
  start();
  double t0 = scheduler.now();
  fromPhone(encodeRecord(ClipboardItem{"paste me", true}));
  scheduler.runUntilIdle();
  scheduler.advance(0.049);
  EXPECT_TRUE(pastes.empty());
  scheduler.advance(0.002);
  ASSERT_EQ(pastes.size(), 1u);
  // The clock stands at 51 ms when this is checked, but the paste itself must have run at 50 ms.
  EXPECT_NEAR(pastes[0].first - t0, 0.05, 1e-9);
  EXPECT_TRUE(pastes[0].second);
  scheduler.advance(2);
  EXPECT_EQ(pastes.size(), 1u);
  EXPECT_TRUE(sentTexts().empty());
}

TEST_F(ClipboardSyncTest, NoPasteWhenTheClipboardCouldNotBeSet) {
  start();
  pasteboard->setWritable(false);
  fromPhone(encodeRecord(ClipboardItem{"x", true}));
  scheduler.advance(1);
  EXPECT_TRUE(pastes.empty());
  // The write failed, so there is no change count to skip and the value stays at -1.
  EXPECT_EQ(sync->ignoreChangeCount(), -1);
}

TEST_F(ClipboardSyncTest, UndecodablePayloadsAreIgnored) {
  start();
  int64_t before = pasteboard->changeCount();
  // Three ways to fail: no JSON at all, a number where text belongs, and a missing pasteNow. None
  // may alter the pasteboard.
  for (const char* payload : {"not json", "{\"text\":1,\"pasteNow\":true}", "{\"text\":\"a\"}"})
    fromPhone(toBytes(payload));
  scheduler.advance(1);
  EXPECT_EQ(pasteboard->changeCount(), before);
  EXPECT_TRUE(pastes.empty());
}

TEST_F(ClipboardSyncTest, WatchStopsWithTheConnectionAndRestartsFresh) {
  start();
  EXPECT_TRUE(sync->isWatching());
  sync->connectionClosed();
  scheduler.runUntilIdle();
  EXPECT_FALSE(sync->isWatching());
  pasteboard->copy("while away");
  scheduler.advance(5);
  EXPECT_TRUE(sentTexts().empty());
  sync->sessionStarted(true);
  scheduler.runUntilIdle();
  // The copy made while disconnected must stay unsent after the restart, because the new watch
  // takes the current change count as its starting point.
  scheduler.advance(5);
  EXPECT_TRUE(sentTexts().empty());
  pasteboard->copy("back");
  scheduler.advance(0.5);
  EXPECT_EQ(sentTexts(), std::vector<std::string>{"back"});
  sync->sessionEnded();
  scheduler.runUntilIdle();
  EXPECT_FALSE(sync->isWatching());
}

TEST_F(ClipboardSyncTest, TimerDoesNothingOnceTheComponentIsGone) {
  start();
  std::weak_ptr<ClipboardSync> weak = sync;
  sync.reset();
  // Expiry proves that the pending poll timer does not own the component. The timer may still fire
  // afterwards and must then find nothing to do.
  EXPECT_TRUE(weak.expired());
  pasteboard->copy("later");
  scheduler.advance(2);
  EXPECT_TRUE(output->items.empty());
}

}  // namespace
}  // namespace tavlio
