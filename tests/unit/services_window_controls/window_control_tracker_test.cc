// The tracker's publications and presses, and the feature around it: generations, publishing
// only changes, presses against the current list only, the session's bounds.
#include "services/window_controls/window_control_tracker.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/sim_scheduler.h"
#include "platform/sim/input/sim_accessibility.h"
#include "protocol/json_codec.h"
#include "services/window_controls/window_controls_service.h"

namespace tavlio {
namespace {

// Holds the whole test window, which spans x 100 to 700 and y 100 to 500. The other display used
// below starts at x 2000 and shares no point with it.
constexpr Rect kDisplay{0, 0, 1000, 800};

// Keeps the decoded window control lists in the order they were sent and ignores other message
// types. A list that does not decode fails the test instead of silently missing from lists.
class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    std::lock_guard guard(lock_);
    if (type == MessageType::windowControls) {
      auto record = decodeRecord<WindowControls>(payload);
      EXPECT_TRUE(record.has_value());
      if (record)
        lists.push_back(*record);
    }
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<WindowControls> lists;

 private:
  std::mutex lock_;
};

// One frontmost application, pid 7, with a window that has a single tab button and no title-bar
// buttons. The first tab therefore gets id 0, and tabs added later follow in the order they were
// added.
class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_shared<SimElement>();
    window->roleValue = ElementRole::window;
    window->setFrame(Rect{100, 100, 600, 400});
    apps->apps[7] = {"Editor", window, nullptr, {}};
    apps->frontmost = 7;
    tab = addTab(200);
  }
  // 16 by 16 and 30 below the window's top edge: small and high enough for the scan to take it as
  // a tab close button.
  std::shared_ptr<SimElement> addTab(double x) {
    auto b = window->addChild(ElementRole::button, Rect{x, 130, 16, 16});
    b->descriptionValue = "Close Tab";
    return b;
  }
  // One scan run to its end; the publications it made.
  std::vector<std::pair<int64_t, std::vector<WindowControl>>> scanOnce(Rect display = kDisplay) {
    std::vector<std::pair<int64_t, std::vector<WindowControl>>> out;
    tracker->scanControls(display, [&out](int64_t g, std::vector<WindowControl> c) {
      out.emplace_back(g, std::move(c));
    });
    // The callback writes to the local out by reference, so the scan has to finish before this
    // method returns.
    scheduler.runUntilIdle();
    return out;
  }

  SimScheduler scheduler;
  std::shared_ptr<SimQueue> mainQueue = scheduler.makeQueue("main");
  std::shared_ptr<SimQueue> queue = scheduler.makeQueue("kestrow.windowcontrols");
  std::shared_ptr<SimAccessibleApps> apps = std::make_shared<SimAccessibleApps>();
  std::shared_ptr<WindowControlTracker> tracker =
      WindowControlTracker::create({mainQueue, queue, apps});
  std::shared_ptr<SimElement> window;
  std::shared_ptr<SimElement> tab;
};

TEST_F(TrackerTest, AnUnchangedWindowIsPublishedOnceAndAChangeUnderANewGeneration) {
  auto first = scanOnce();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, 1);
  EXPECT_EQ(first[0].second.size(), 1u);
  EXPECT_TRUE(scanOnce().empty());
  addTab(400);
  auto changed = scanOnce();
  ASSERT_EQ(changed.size(), 1u);
  // 2 and not 3: the unchanged scan in between used up no generation.
  EXPECT_EQ(changed[0].first, 2);
  EXPECT_EQ(changed[0].second.size(), 2u);
}

TEST_F(TrackerTest, AWindowOffTheDisplayPublishesTheEmptyListOnce) {
  // Never anything before: the empty list equals the last one and is not sent.
  EXPECT_TRUE(scanOnce(Rect{2000, 0, 400, 800}).empty());
  ASSERT_EQ(scanOnce().size(), 1u);
  auto off = scanOnce(Rect{2000, 0, 400, 800});
  ASSERT_EQ(off.size(), 1u);
  EXPECT_TRUE(off[0].second.empty());
  // The list with the tab was generation 1, so the unsent empty list at the start did not count.
  EXPECT_EQ(off[0].first, 2);
  EXPECT_TRUE(scanOnce(Rect{2000, 0, 400, 800}).empty());
}

TEST_F(TrackerTest, WithoutAFrontmostApplicationNothingIsPublished) {
  ASSERT_EQ(scanOnce().size(), 1u);
  apps->frontmost.reset();
  EXPECT_TRUE(scanOnce().empty());
  // A scan that ends early must also clear the busy flag, or later scans would be dropped as
  // overlapping.
  EXPECT_FALSE(tracker->isBusy());
  // An application without a window has an empty list.
  apps->frontmost = 9;
  // Pid 9 has no entry in the simulated applications. Its empty list differs from the one-tab list
  // published last, so it is sent, unlike the case of no frontmost application at all.
  auto none = scanOnce();
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].second.empty());
}

TEST_F(TrackerTest, ScansNeverOverlap) {
  int published = 0;
  auto count = [&published](int64_t, std::vector<WindowControl>) { ++published; };
  tracker->scanControls(kDisplay, count);
  // Busy from the call itself, before the scheduler has run anything; this is what lets the next
  // call be dropped.
  EXPECT_TRUE(tracker->isBusy());
  tracker->scanControls(kDisplay, count);  // dropped: a scan is running
  scheduler.runUntilIdle();
  EXPECT_EQ(published, 1);
  EXPECT_EQ(tracker->generation(), 1);
}

TEST_F(TrackerTest, APressLandsOnlyWithTheCurrentGenerationAndAnExistingId) {
  auto second = addTab(400);
  ASSERT_EQ(scanOnce().size(), 1u);  // generation 1
  auto third = addTab(600);
  ASSERT_EQ(scanOnce().size(), 1u);  // generation 2
  // The press counts are running totals, since the elements live through all rows: the last row
  // still expects the one press on second from the row before. Generation 2 has ids 0 to 2, so 3
  // is just past the end and -1 just before the start.
  struct Case {
    int64_t generation, id;
    int tabPresses, secondPresses, thirdPresses;
  } cases[] = {
      {1, 0, 0, 0, 0},  // the previous generation
      {3, 0, 0, 0, 0},  // one not published yet
      {2, 3, 0, 0, 0},  // no such control
      {2, -1, 0, 0, 0}, {2, 1, 0, 1, 0}, {2, 2, 0, 1, 1},
  };
  for (const Case& c : cases) {
    tracker->pressControl(c.generation, c.id);
    scheduler.runUntilIdle();
    EXPECT_EQ(tab->presses, c.tabPresses) << c.generation << "/" << c.id;
    EXPECT_EQ(second->presses, c.secondPresses) << c.generation << "/" << c.id;
    EXPECT_EQ(third->presses, c.thirdPresses) << c.generation << "/" << c.id;
  }
}

TEST_F(TrackerTest, APressRunsOnTheTrackersQueue) {
  ASSERT_EQ(scanOnce().size(), 1u);
  bool onQueue = false;
  // Records the queue while the press is being carried out, not where pressControl() was called.
  tab->onPress = [&] { onQueue = queue->isCurrent(); };
  tracker->pressControl(1, 0);
  scheduler.runUntilIdle();
  EXPECT_EQ(tab->presses, 1);
  EXPECT_TRUE(onQueue);
}

TEST_F(TrackerTest, ResetForgetsTheListButTheGenerationKeepsCounting) {
  ASSERT_EQ(scanOnce().size(), 1u);
  tracker->reset();
  tracker->pressControl(1, 0);  // the elements are gone with the list
  scheduler.runUntilIdle();
  EXPECT_EQ(tab->presses, 0);
  // The window has not changed, yet it is published again because reset() also dropped the list
  // that scans are compared with. The new number keeps a press meant for generation 1 from
  // matching the new list.
  auto again = scanOnce();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first, 2);
}

// Puts the service between a route table and the tracker from the base fixture. Presses enter as
// encoded messages and lists leave through the recording output, so decoding and routing are
// tested along with the tracker.
class ServiceTest : public TrackerTest {
 protected:
  void SetUp() override {
    // The base builds the window and its first tab, which the service's scans will find.
    TrackerTest::SetUp();
    // Trust is asked for through a callback, so a test can change the flag between scans.
    service = WindowControlsService::create(
        {mainQueue, tracker, [this] { return trusted; }, [] { return kDisplay; }});
    service->attach(output);
    service->registerRoutes(routes);
  }
  void press(int64_t generation, int64_t id) {
    routes.dispatch(MessageType::pressControl, encodeRecord(ControlPress{generation, id}));
  }
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<WindowControlsService> service;
  RouteTable routes;
  bool trusted = true;
};

TEST_F(ServiceTest, SendsOnlyWhileBoundAndTrusted) {
  service->scan();
  scheduler.runUntilIdle();
  EXPECT_TRUE(output->lists.empty());  // no session yet
  service->sessionStarted(false);
  scheduler.runUntilIdle();
  trusted = false;
  service->scan();
  scheduler.runUntilIdle();
  EXPECT_TRUE(output->lists.empty());
  trusted = true;
  service->scan();
  scheduler.runUntilIdle();
  ASSERT_EQ(output->lists.size(), 1u);
  // Still the first generation: the scans asked for without a session and without trust published
  // nothing.
  EXPECT_EQ(output->lists[0].generation, 1);
  EXPECT_EQ(output->lists[0].controls.size(), 1u);
  service->connectionClosed();
  scheduler.runUntilIdle();
  // Makes the window differ from the last list; otherwise an unchanged window would also explain
  // why nothing is sent.
  addTab(400);
  service->scan();
  scheduler.runUntilIdle();
  EXPECT_EQ(output->lists.size(), 1u);
}

TEST_F(ServiceTest, APressIsRoutedAndTheWindowRescanned) {
  service->sessionStarted(false);
  scheduler.runUntilIdle();
  service->scan();
  scheduler.runUntilIdle();
  // The fixture's own pointer keeps the tab alive after it leaves the tree, so its press count can
  // still be read.
  ASSERT_EQ(output->lists.size(), 1u);
  // Pressing closes the tab: it leaves the tree.
  tab->onPress = [this] { window->childList.clear(); };
  press(1, 0);
  scheduler.runUntilIdle();
  EXPECT_EQ(tab->presses, 1);
  // The press has run, but the scan after it waits for kRescanAfterPress, and running until idle
  // does not move the clock that far.
  EXPECT_EQ(output->lists.size(), 1u);
  scheduler.advance(kRescanAfterPress);
  ASSERT_EQ(output->lists.size(), 2u);
  EXPECT_EQ(output->lists[1].generation, 2);
  // The only tab is gone and the window has no title-bar buttons, so the list that replaces
  // generation 1 is empty.
  EXPECT_TRUE(output->lists[1].controls.empty());
  // An undecodable press is dropped.
  EXPECT_FALSE(routes.dispatch(MessageType::pressControl, Bytes{'x'}));
}

// The end of a session makes the tracker forget its last list. Without that, the second scan would
// equal the first and the new session would get no list. The generation counts on across sessions,
// so the same controls arrive under number 2.
TEST_F(ServiceTest, TheNextSessionsFirstScanPublishesAgain) {
  service->sessionStarted(false);
  scheduler.runUntilIdle();
  service->scan();
  scheduler.runUntilIdle();
  service->sessionEnded();
  service->sessionStarted(false);
  scheduler.runUntilIdle();
  service->scan();
  scheduler.runUntilIdle();
  ASSERT_EQ(output->lists.size(), 2u);
  EXPECT_EQ(output->lists[1].generation, 2);
  EXPECT_EQ(output->lists[1].controls, output->lists[0].controls);
}

}  // namespace
}  // namespace tavlio
