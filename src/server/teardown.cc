// The final end of a session (teardown with the lock policy) and the orderly ends.
#include <atomic>
#include <vector>

#include "platform/host_platform.h"
#include "protocol/json_codec.h"
#include "server/server_core.h"

namespace tavlio {

void ServerCore::chainStreamTask(std::function<void(std::function<void()>)> task) {
  streamTasks.push_back(std::move(task));
  if (streamTaskRunning)
    return;
  streamTaskRunning = true;
  runNextStreamTask();
}

void ServerCore::runNextStreamTask() {
  if (streamTasks.empty()) {
    streamTaskRunning = false;
    return;
  }
  auto next = std::move(streamTasks.front());
  streamTasks.pop_front();
  // The completion may come from any queue, and only the first call counts.
  std::weak_ptr<ServerCore> weak = weak_from_this();
  auto queue = deps.queue;
  auto once = std::make_shared<std::atomic<bool>>(false);
  next([weak, queue, once] {
    if (once->exchange(true))
      return;
    queue->async([weak] {
      if (auto c = weak.lock())
        c->runNextStreamTask();
    });
  });
}

void ServerCore::teardown() {
  if (!sessionActive)
    return;  // nothing live or in grace: nothing to end (and nothing to lock)
  sessionActive = false;
  for (const auto& service : deps.components) {
    if (service)
      service->sessionEnded();
  }
  if (graceWork) {
    graceWork->cancel();
    graceWork.reset();
  }
  graceDeviceID.reset();
  sessionDeviceID.reset();
  if (deps.screen)
    deps.screen->clearConfig();
  heartbeat.reset();
  releaseInput();

  bool lock = false;
  switch (settings.lockPolicy()) {
    case LockPolicy::always:
      lock = true;
      break;
    case LockPolicy::never:
      lock = false;
      break;
    case LockPolicy::whenAway:
      lock = deps.screen && deps.screen->appliedMode() == ScreenMode::onlyThisScreen;
      break;
  }

  auto platform = deps.platform;
  auto mainQueue = deps.mainQueue;
  auto lockIfDecided = [lock, platform, mainQueue] {
    if (lock && platform)
      mainQueue->async([platform] { platform->lockScreen(); });
  };
  if (deps.screen) {
    auto screen = deps.screen;
    chainStreamTask([screen, lockIfDecided](std::function<void()> done) {
      screen->endOfSession([lockIfDecided, done = std::move(done)] {
        lockIfDecided();
        done();
      });
    });
  } else {
    lockIfDecided();
  }

  if (std::holds_alternative<StatusConnected>(status)) {
    setStatus(StatusReady{});
    notifyChange();
  }
}

void ServerCore::endSession() {
  if (!session) {
    teardown();  // also ends a grace period at once
    return;
  }
  endingByRequest = true;
  std::weak_ptr<FramedConnection> weakConnection = session;
  session->send(MessageType::goodbye, {}, [weakConnection] {
    if (auto c = weakConnection.lock())
      c->close();
  });
  deps.queue->after(kGoodbyeCloseFallback, [weakConnection] {
    if (auto c = weakConnection.lock())
      c->close();
  });
}

void ServerCore::endSessionWithReason(std::string reason) {
  if (session)
    sendToSession(MessageType::notice, encodeRecord(Notice{NoticeKind::info, std::move(reason)}));
  std::weak_ptr<ServerCore> weak = weak_from_this();
  deps.queue->async([weak] {
    if (auto c = weak.lock())
      c->endSession();
  });
}

void ServerCore::removeDevice(const std::string& id) {
  // Handshakes of the removed device end here: a proof arriving later must not admit it, and a
  // prompt for it is withdrawn.
  std::vector<FramedConnection*> ofDevice;
  for (auto& [connection, hs] : handshakes) {
    if (hs.hello && hs.hello->deviceID == id)
      ofDevice.push_back(connection);
  }
  for (FramedConnection* connection : ofDevice)
    refuse(connection, HandshakeFailureReason::denied);

  bool ofLive = session && sessionDeviceID && *sessionDeviceID == id;
  bool ofGrace = !session && graceDeviceID && *graceDeviceID == id;
  if (ofLive || ofGrace) {
    if (session) {
      endingByRequest = true;
      auto live = session;
      live->close();  // the closed-connection handling runs the teardown
    }
    teardown();
  }
  notifyChange();
}

}  // namespace tavlio
