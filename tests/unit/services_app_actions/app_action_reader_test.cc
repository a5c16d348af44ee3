// The reader's publications and presses, and the feature around it: signatures, generations,
// the debounced refreshes and the session's bounds.
#include "services/app_actions/app_action_reader.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/sim_scheduler.h"
#include "protocol/json_codec.h"
#include "services/app_actions/app_actions_service.h"
#include "sim_menus.h"

namespace tavlio {
namespace {

// Keeps the decoded appActions messages and ignores other types. One that does not decode fails
// the test. Tests read sets directly, between scheduler runs.
class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    std::lock_guard guard(lock_);
    if (type == MessageType::appActions) {
      auto record = decodeRecord<AppActions>(payload);
      EXPECT_TRUE(record.has_value());
      if (record)
        sets.push_back(*record);
    }
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<AppActions> sets;

 private:
  std::mutex lock_;
};

// Sets up application 7, "Editor", as the frontmost one, with a File menu of two items. The items
// stay reachable as save and saveAs, so a test can change the menu between refreshes.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar = makeMenuBar();
    auto file = addMenu(*bar, "File");
    save = addItem(*file, "Save", "s");
    saveAs = addItem(*file, "Save As…", "s");
    // Both items use the key "s"; shift is what makes the second read ⇧⌘S and not ⌘S.
    saveAs->shortcutValue->shift = true;
    apps->apps[7] = {"Editor", nullptr, bar, {}};
    apps->frontmost = 7;
  }
  // One refresh run to its end: what its completion was given.
  std::vector<std::optional<AppActions>> refreshOnce(std::string name = "Editor") {
    // A vector tells a completion that never ran (empty) from one that ran with nothing to publish
    // (one nullopt). The callback writes to this local, so the scheduler must go idle before the
    // return.
    std::vector<std::optional<AppActions>> out;
    reader->refresh(7, std::move(name),
                    [&out](std::optional<AppActions> a) { out.push_back(std::move(a)); });
    scheduler.runUntilIdle();
    return out;
  }

  SimScheduler scheduler;
  std::shared_ptr<SimQueue> mainQueue = scheduler.makeQueue("main");
  std::shared_ptr<SimQueue> queue = scheduler.makeQueue("kestrow.appactions");
  std::shared_ptr<SimAccessibleApps> apps = std::make_shared<SimAccessibleApps>();
  std::shared_ptr<AppActionReader> reader = AppActionReader::create({mainQueue, queue, apps});
  std::shared_ptr<SimElement> bar, save, saveAs;
};

TEST_F(ReaderTest, PublishesTheSetWithIndexesUnderANewGeneration) {
  auto first = refreshOnce();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0]);
  // Generations start at 1 and indexes at 0, in menu order.
  EXPECT_EQ(*first[0],
            (AppActions{"Editor", 1, {{0, "Save", "File", "⌘S"}, {1, "Save As…", "File", "⇧⌘S"}}}));
}

TEST_F(ReaderTest, AnUnchangedSetIsNotPublishedAgain) {
  ASSERT_TRUE(refreshOnce()[0]);
  auto second = refreshOnce();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0]);
  EXPECT_EQ(reader->generation(), 1);
  // Another application name, another shortcut or another title is a change.
  ASSERT_TRUE(refreshOnce("Other")[0]);
  saveAs->shortcutValue->alt = true;
  ASSERT_TRUE(refreshOnce("Other")[0]);
  save->nameValue = "Save All";
  auto changed = refreshOnce("Other");
  ASSERT_TRUE(changed[0]);
  // Each change adds one: Editor is 1, the name Other 2, the alt key 3 and the new title 4. The
  // unchanged refresh in between added nothing.
  EXPECT_EQ(changed[0]->generation, 4);
  // A disabled item that leaves the set is a change; one that was never in it is not.
  addItem(*bar->childList[0], "Export", "e")->enabled = false;
  EXPECT_FALSE(refreshOnce("Other")[0]);
}

TEST_F(ReaderTest, WithoutAMenuBarTheEmptySetIsPublishedOnce) {
  apps->apps[7].menuBar = nullptr;
  auto empty = refreshOnce();
  // With nothing published before, even an empty set is news, so the completion gets a set without
  // actions and not nullopt.
  ASSERT_TRUE(empty[0]);
  EXPECT_TRUE(empty[0]->actions.empty());
  EXPECT_EQ(empty[0]->app, "Editor");
  EXPECT_FALSE(refreshOnce()[0]);
}

TEST_F(ReaderTest, APressLandsOnlyWithTheCurrentGeneration) {
  ASSERT_TRUE(refreshOnce()[0]);
  // The rename is what yields generation 2; an unchanged menu would have stayed at 1.
  save->nameValue = "Save Now";
  ASSERT_TRUE(refreshOnce()[0]);  // generation 2
  bool onQueue = false;
  saveAs->onPress = [&] { onQueue = queue->isCurrent(); };
  struct Case {
    int64_t generation, index;
    int savePresses, saveAsPresses;
  } cases[] = {
      {1, 0, 0, 0}, {3, 0, 0, 0}, {2, 2, 0, 0}, {2, -1, 0, 0}, {2, 1, 0, 1}, {2, 0, 1, 1},
  };
  // The press counts are running totals. Generation 2 is current, so 1 is outdated and 3 does not
  // exist yet; index 2 is one past the two items and -1 is below them. Then {2, 1} presses Save
  // As, and {2, 0} presses Save while Save As stays at 1.
  for (const Case& c : cases) {
    reader->perform(c.generation, c.index);
    scheduler.runUntilIdle();
    EXPECT_EQ(save->presses, c.savePresses) << c.generation << "/" << c.index;
    EXPECT_EQ(saveAs->presses, c.saveAsPresses) << c.generation << "/" << c.index;
  }
  // Starts false, so it holds only if the press ran on the reader's queue.
  EXPECT_TRUE(onQueue);
}

TEST_F(ReaderTest, ResetPublishesTheSameSetAgainUnderTheNextGeneration) {
  ASSERT_TRUE(refreshOnce()[0]);
  reader->reset();
  // Generation 1 was current until the reset, so this press would have landed without it.
  reader->perform(1, 0);
  scheduler.runUntilIdle();
  EXPECT_EQ(save->presses, 0);
  auto again = refreshOnce();
  ASSERT_TRUE(again[0]);
  // The count goes on from 1 and does not restart, so a press meant for the earlier set cannot
  // match the new one.
  EXPECT_EQ(again[0]->generation, 2);
}

TEST_F(ReaderTest, TheFrontmostApplicationUnderItsOwnName) {
  std::vector<AppActions> got;
  // Drops nullopt, so the last refresh, with no frontmost application, must leave got at two
  // entries.
  auto collect = [&got](std::optional<AppActions> a) {
    if (a)
      got.push_back(*a);
  };
  // An application without a name is published as "App".
  apps->apps[7].name = "";
  reader->refreshFrontmost(collect);
  scheduler.runUntilIdle();
  apps->apps[7].name = "Gedit";
  reader->refreshFrontmost(collect);
  scheduler.runUntilIdle();
  apps->frontmost.reset();
  reader->refreshFrontmost(collect);
  scheduler.runUntilIdle();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].app, "App");
  EXPECT_EQ(got[1].app, "Gedit");
}

// Adds the service on top of the reader fixture, with its output attached and its routes
// registered before any session starts.
class ActionsServiceTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    // The lambda reads trusted at each call, so a test can withdraw trust in the middle of a
    // session.
    service = AppActionsService::create({mainQueue, reader, [this] { return trusted; }});
    service->attach(output);
    service->registerRoutes(routes);
  }
  void start() {
    service->sessionStarted(false);
    // Runs what is due now without moving the clock, so the delayed first refresh is still pending
    // when start returns.
    scheduler.runUntilIdle();
  }
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<AppActionsService> service;
  RouteTable routes;
  bool trusted = true;
};

TEST_F(ActionsServiceTest, TheSessionStartReadsAfterAShortDelay) {
  start();
  EXPECT_TRUE(output->sets.empty());
  scheduler.advance(kActionsRefreshAtStart);
  ASSERT_EQ(output->sets.size(), 1u);
  EXPECT_EQ(output->sets[0].actions.size(), 2u);
}

TEST_F(ActionsServiceTest, TheLatestScheduledRefreshWins) {
  start();
  scheduler.advance(0.1);
  service->noteUserClick();  // replaces the start's refresh
  EXPECT_DOUBLE_EQ(service->lastPhoneClickAt(), scheduler.now());
  // The delay counts from the click, not from the session start: 0.01 short of it nothing has been
  // sent, and the last 0.01 brings the set.
  scheduler.advance(kActionsRefreshAfterClick - 0.01);
  EXPECT_TRUE(output->sets.empty());
  scheduler.advance(0.01);
  EXPECT_EQ(output->sets.size(), 1u);
}

TEST_F(ActionsServiceTest, PerformIsRoutedThenTheActionsAreReadAgain) {
  start();
  scheduler.advance(kActionsRefreshAtStart);
  ASSERT_EQ(output->sets.size(), 1u);
  // The press renames the item (as a toggling command does).
  save->onPress = [this] { save->nameValue = "Saved"; };
  // Generation 1, index 0 is Save. Its new title matters, because the later read would otherwise
  // find the same set and send nothing.
  routes.dispatch(MessageType::performAppAction, encodeRecord(AppActionRequest{1, 0}));
  scheduler.runUntilIdle();
  EXPECT_EQ(save->presses, 1);
  scheduler.advance(kActionsRefreshAfterPerform - 0.01);
  EXPECT_EQ(output->sets.size(), 1u);
  scheduler.advance(0.01);
  ASSERT_EQ(output->sets.size(), 2u);
  EXPECT_EQ(output->sets[1].generation, 2);
  EXPECT_EQ(output->sets[1].actions[0].title, "Saved");
  // The previous generation's press does nothing.
  routes.dispatch(MessageType::performAppAction, encodeRecord(AppActionRequest{1, 0}));
  scheduler.runUntilIdle();
  EXPECT_EQ(save->presses, 1);
}

TEST_F(ActionsServiceTest, NothingIsReadUntrustedOrOutsideASession) {
  // No session has started, so this request must come to nothing although a full second passes.
  service->scheduleActionsRefresh(0.1);
  scheduler.advance(1);
  EXPECT_TRUE(output->sets.empty());
  start();
  // Trust goes away with the start's refresh already scheduled, so having been trusted at that
  // moment is not enough.
  trusted = false;
  scheduler.advance(1);
  EXPECT_TRUE(output->sets.empty());
  trusted = true;
  // Reads without a delay, so running to idle is enough to see the set.
  service->refreshActions(7, "Editor");
  scheduler.runUntilIdle();
  ASSERT_EQ(output->sets.size(), 1u);
  // The session's end drops the pending refresh; the next session publishes again.
  service->scheduleActionsRefresh(0.5);
  service->sessionEnded();
  scheduler.advance(1);
  EXPECT_EQ(output->sets.size(), 1u);
  start();
  scheduler.advance(kActionsRefreshAtStart);
  ASSERT_EQ(output->sets.size(), 2u);
  // The menus are the same as in the first session, so a second set appears only if the reader has
  // forgotten the first; the generation still moves on from 1 to 2.
  EXPECT_EQ(output->sets[1].generation, 2);
}

}  // namespace
}  // namespace tavlio
