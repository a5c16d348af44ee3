/*
 * Checks how a route table takes handlers and hands incoming messages to them. Handlers are
 * registered for a decoded record, for raw bytes, for a bare signal, or for cases of the input
 * event; dispatch() then finds the one for a message's type. Its result tells whether a handler
 * took the message, and it is false for payloads that do not decode and for types or input cases
 * without a handler. A handler registered with a queue runs there later, the others within
 * dispatch().
 */
#include "session/route_table.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"

namespace tavlio {
namespace {

class RouteTableTest : public ::testing::Test {
 protected:
  SimScheduler sched;
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  RouteTable routes;
};

TEST_F(RouteTableTest, RecordsArriveDecodedAndUndecodableOnesAreDropped) {
  std::vector<ControlPress> presses;
  ASSERT_TRUE(routes.onRecord<ControlPress>(MessageType::pressControl,
                                            [&](const ControlPress& p) { presses.push_back(p); }));
  EXPECT_TRUE(routes.dispatch(MessageType::pressControl, encodeRecord(ControlPress{3, 7})));
  EXPECT_FALSE(routes.dispatch(MessageType::pressControl, toBytes("not json")));
  // Valid JSON but without an id: a record that lacks a field is dropped just like text that does
  // not parse.
  EXPECT_FALSE(routes.dispatch(MessageType::pressControl, toBytes("{\"generation\":1}")));
  EXPECT_EQ(presses, (std::vector<ControlPress>{{3, 7}}));
  // A type nobody serves does nothing.
  EXPECT_FALSE(routes.dispatch(MessageType::activateApp, encodeRecord(AppActivation{1})));
}

TEST_F(RouteTableTest, RawAndSignalRoutes) {
  Bytes raw;
  int signals = 0;
  ASSERT_TRUE(routes.onRaw(MessageType::fileChunk,
                           [&](ByteView payload) { raw.assign(payload.begin(), payload.end()); }));
  ASSERT_TRUE(routes.onSignal(MessageType::cameraStop, [&] { ++signals; }));
  // A zero byte and 255 show that raw payloads arrive as bytes, with no text decoding in between.
  EXPECT_TRUE(routes.dispatch(MessageType::fileChunk, Bytes{0, 1, 2, 255}));
  // A signal handler takes no payload, so whatever comes along does not stop it from running.
  EXPECT_TRUE(routes.dispatch(MessageType::cameraStop, toBytes("ignored")));
  EXPECT_EQ(raw, (Bytes{0, 1, 2, 255}));
  EXPECT_EQ(signals, 1);
}

TEST_F(RouteTableTest, EachTypeAndInputCaseHasOneHandler) {
  int first = 0, second = 0;
  ASSERT_TRUE(routes.onSignal(MessageType::requestApps, [&] { ++first; }));
  // A second registration is refused and does not replace the first, whichever kind of handler it
  // brings.
  EXPECT_FALSE(routes.onSignal(MessageType::requestApps, [&] { ++second; }));
  EXPECT_FALSE(routes.onRaw(MessageType::requestApps, [&](ByteView) { ++second; }));
  // The extra parentheses keep the macro from splitting its argument at the comma in the template
  // list.
  ASSERT_TRUE((routes.onInput<WindowGrab, WindowMove>([&](const InputEvent&) { ++first; })));
  // One case already taken refuses the whole registration.
  EXPECT_FALSE((routes.onInput<ProbeEvent, WindowMove>([&](const InputEvent&) { ++second; })));
  // ProbeEvent was free, but WindowMove was taken. Registration is all or nothing, so the free
  // case must not be left with the refused handler.
  EXPECT_FALSE(routes.servesInput<ProbeEvent>());
  routes.dispatch(MessageType::requestApps, {});
  routes.dispatch(MessageType::input, encodeRecord(InputEvent{WindowMove{1, 2, 1}}));
  routes.dispatch(MessageType::input, encodeRecord(InputEvent{ProbeEvent{0, 0, 1}}));
  // One call from requestApps and one from WindowMove; the probe event reaches nobody.
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
}

TEST_F(RouteTableTest, OnlySessionRequestsCanBeRouted) {
  int calls = 0;
  auto count = [&] { ++calls; };
  const MessageType refused[] = {MessageType::clientHello, MessageType::clientProof,
                                 MessageType::sealed,      MessageType::authorized,
                                 MessageType::appList,     MessageType::cameraMotion,
                                 MessageType::input};  // input goes case by case
  for (MessageType type : refused) {
    SCOPED_TRACE(std::string(messageTypeName(type)));
    // A refusal must leave nothing behind, so the type is neither served nor dispatched
    // afterwards.
    EXPECT_FALSE(routes.onSignal(type, count));
    EXPECT_FALSE(routes.serves(type));
    EXPECT_FALSE(routes.dispatch(type, {}));
  }
  for (MessageType type : {MessageType::sessionConfig, MessageType::goodbye, MessageType::fileEnd,
                           MessageType::cameraPhoto})
    EXPECT_TRUE(routes.onSignal(type, count)) << messageTypeName(type);
  // The four accepted types were registered but not dispatched, and the refused ones did not run
  // count.
  EXPECT_EQ(calls, 0);
}

TEST_F(RouteTableTest, InputCasesGoToTheirHandlerAndOthersAreDropped) {
  std::vector<InputEvent> pointer, probes;
  routes.onInput<MoveRelative, ButtonEvent>([&](const InputEvent& e) { pointer.push_back(e); });
  routes.onInput<ProbeEvent>([&](const InputEvent& e) { probes.push_back(e); });
  // The input type counts as served as soon as some of its cases have a handler, even though
  // others are still dropped.
  EXPECT_TRUE(routes.serves(MessageType::input));
  EXPECT_TRUE(routes.dispatch(MessageType::input, encodeRecord(InputEvent{MoveRelative{1, 2}})));
  EXPECT_TRUE(routes.dispatch(MessageType::input, encodeRecord(InputEvent{ProbeEvent{1, 1, 4}})));
  // This event decodes but has no handler for its case, while the next one names a case that does
  // not exist. Both give false.
  EXPECT_FALSE(routes.dispatch(MessageType::input, encodeRecord(InputEvent{TextEvent{"x"}})));
  EXPECT_FALSE(routes.dispatch(MessageType::input, toBytes("{\"bogus\":{}}")));
  EXPECT_TRUE(routes.dispatch(MessageType::input, encodeRecord(InputEvent{ButtonEvent{0, 1, 1}})));
  EXPECT_EQ(pointer, (std::vector<InputEvent>{MoveRelative{1, 2}, ButtonEvent{0, true, 1}}));
  EXPECT_EQ(probes, (std::vector<InputEvent>{ProbeEvent{1, 1, 4}}));
}

// Three registrations of different kinds share one queue, and the messages alternate between them.
// The log must follow the order of dispatch, with the activation between the grab and the move, so
// a handler's kind must not change its turn.
TEST_F(RouteTableTest, HandlersWithAQueueRunThereInArrivalOrder) {
  std::vector<std::string> log;
  // Checks the queue inside the handler, since afterwards the log alone could not tell where it
  // ran.
  auto onMain = [&](std::string what) {
    EXPECT_TRUE(mainQueue->isCurrent()) << what;
    log.push_back(std::move(what));
  };
  routes.onInput<WindowGrab, WindowMove>(
      [&](const InputEvent& e) { onMain(std::holds_alternative<WindowGrab>(e) ? "grab" : "move"); },
      mainQueue);
  routes.onRecord<AppActivation>(
      MessageType::activateApp,
      [&](const AppActivation& a) { onMain("activate " + std::to_string(a.pid)); }, mainQueue);
  routes.onSignal(
      MessageType::requestApps, [&] { onMain("apps"); }, mainQueue);
  routes.dispatch(MessageType::input, encodeRecord(InputEvent{WindowGrab{0.1, 0.2}}));
  routes.dispatch(MessageType::activateApp, encodeRecord(AppActivation{42}));
  routes.dispatch(MessageType::input, encodeRecord(InputEvent{WindowMove{1, 1, 1}}));
  routes.dispatch(MessageType::requestApps, {});
  EXPECT_TRUE(log.empty());  // handed over, not run on the dispatcher's stack
  sched.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"grab", "activate 42", "move", "apps"}));
}

}  // namespace
}  // namespace tavlio
