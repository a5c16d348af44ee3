// The final end of a session (teardown with the lock policy) and the orderly ends.
#include "platform/host_platform.h"
#include "protocol/json_codec.h"
#include "server/live_session.h"

namespace tavlio {

// Ends the session for good, whether it is live or in grace.
void LiveSession::teardown() {
  if (!sessionActive_)
    return;  // nothing live or in grace: nothing to end (and nothing to lock)
  // Cleared before anything else, so a repeated or nested call returns at the check above and
  // services hear sessionEnded once.
  sessionActive_ = false;
  for (const auto& service : context_->deps().components) {
    if (service)
      service->sessionEnded();
  }
  if (graceWork_) {
    graceWork_->cancel();
    graceWork_.reset();
  }
  graceDeviceID_.reset();
  sessionDeviceID_.reset();
  if (context_->deps().screen)
    context_->deps().screen->clearConfig();
  heartbeat_.reset();
  releaseInput();

  bool lock = false;
  // Decided now and carried by value, so a setting changed while stream work is still queued has
  // no effect on this session. Under whenAway, a host without a screen component does not lock.
  switch (context_->settings().lockPolicy()) {
    case LockPolicy::always:
      lock = true;
      break;
    case LockPolicy::never:
      lock = false;
      break;
    case LockPolicy::whenAway:
      lock = context_->deps().screen &&
             context_->deps().screen->appliedMode() == ScreenMode::onlyThisScreen;
      break;
  }

  auto platform = context_->deps().platform;
  auto mainQueue = context_->deps().mainQueue;
  auto lockIfDecided = [lock, platform, mainQueue] {
    if (lock && platform)
      mainQueue->async([platform] { platform->lockScreen(); });
  };
  if (context_->deps().screen) {
    auto screen = context_->deps().screen;
    // The lock waits for endOfSession, which itself waits for stream tasks queued earlier; done()
    // then lets the next task start.
    streamTasks_->chain([screen, lockIfDecided](std::function<void()> done) {
      screen->endOfSession([lockIfDecided, done = std::move(done)] {
        lockIfDecided();
        done();
      });
    });
  } else {
    lockIfDecided();
  }

  if (status_->isConnected()) {
    status_->set(StatusReady{});
    status_->notifyChange();
  }
}

void LiveSession::endSession() {
  if (!session_) {
    teardown();  // also ends a grace period at once
    return;
  }
  // Set before either close below can happen, so the close counts as requested and not as a loss.
  endingByRequest_ = true;
  std::weak_ptr<FramedConnection> weakConnection = session_;
  session_->send(MessageType::goodbye, {}, [weakConnection] {
    if (auto c = weakConnection.lock())
      c->close();
  });
  // Closes after half a second if the goodbye's completion has not done so.
  context_->queue().after(kGoodbyeCloseFallback, [weakConnection] {
    if (auto c = weakConnection.lock())
      c->close();
  });
}

void LiveSession::endSession(std::string reason) {
  // Sent before endSession is queued, so the notice goes ahead of the goodbye.
  if (session_)
    send(MessageType::notice, encodeRecord(Notice{NoticeKind::info, std::move(reason)}));
  std::weak_ptr<LiveSession> weak = weak_from_this();
  context_->queue().async([weak] {
    if (auto s = weak.lock())
      s->endSession();
  });
}

void LiveSession::removeDevice(const std::string& id) {
  bool ofLive = session_ && sessionDeviceID_ && *sessionDeviceID_ == id;
  bool ofGrace = !session_ && graceDeviceID_ && *graceDeviceID_ == id;
  if (ofLive || ofGrace) {
    if (session_)
      closeByRequest();  // the closed-connection handling runs the teardown
    // Ends a session in grace, where there is no connection to close; after a close that already
    // ran the teardown it does nothing.
    teardown();
  }
}

void LiveSession::stop() {
  if (session_)
    closeByRequest();  // the closed-connection handling runs the teardown
  teardown();
}

void LiveSession::closeByRequest() {
  endingByRequest_ = true;
  // Callers check session_ first. The copy keeps the connection alive if closing it clears
  // session_.
  auto live = session_;
  live->close();
}

void LiveSession::afterStreamWork(std::function<void()> fn) {
  streamTasks_->chain([fn = std::move(fn)](std::function<void()> done) {
    // done() only queues the next task, so fn still runs before that task starts.
    done();
    fn();
  });
}

}  // namespace tavlio
