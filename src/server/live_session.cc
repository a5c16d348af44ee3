// Admission of a phone as the live session_, the silence watch, and the loss of a connection.
#include "server/live_session.h"

#include "platform/host_platform.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

constexpr const char* kAccessibilityMissingText =
    "Allow Accessibility for Tavlio on your Mac so touch and typing work.";
constexpr const char* kScreenRecordingMissingText =
    "Allow Screen Recording for Tavlio on your Mac, then reopen Tavlio there.";
constexpr const char* kConnectedNotificationID = "kestrow.connected";
constexpr const char* kConnectedNotificationBody =
    "Connected with Tavlio. Press Control-Option-Command-D to disconnect.";

}  // namespace

LiveSession::LiveSession(std::shared_ptr<const ServerContext> context,
                         std::shared_ptr<StatusBoard> status)
    : context_(std::move(context)),
      status_(std::move(status)),
      streamTasks_(std::make_shared<StreamTaskChain>(context_->deps().queue)) {
  // No shared_ptr owns the object yet, so weak_from_this() would give an empty pointer during
  // route registration.
  lastHeard_ = context_->queue().now();
  registerRoutes();
}

std::shared_ptr<FramedConnection> LiveSession::liveConnection() const {
  std::lock_guard<std::mutex> guard(liveLock_);
  return liveSnapshot_;
}

// liveSnapshot_ mirrors session_ for other threads. session_ itself has no lock, so whoever
// changes it on the queue must call this too.
void LiveSession::setLive(std::shared_ptr<FramedConnection> connection) {
  std::lock_guard<std::mutex> guard(liveLock_);
  liveSnapshot_ = std::move(connection);
}

void LiveSession::admit(const std::shared_ptr<FramedConnection>& conn,
                        const ClientHandshake& hello,
                        const SecureChannel::SessionKeys& keys) {
  // Has to precede the sends below, so that the authorized record and the notices go out under the
  // session keys.
  conn->installCiphers(FrameCipher(keys.hostToClient), FrameCipher(keys.clientToHost));
  context_->devices().touch(hello.deviceID, hello.deviceName,
                            context_->deps().wallClock->referenceNow());

  // graceDeviceID_ is set only when a connection was lost, so a phone replacing its own still open
  // connection does not count as resumed.
  bool resumed = graceDeviceID_ && *graceDeviceID_ == hello.deviceID;
  // Cancelled for any phone: left pending, the old grace timer would tear down the session being
  // admitted now.
  if (graceWork_) {
    graceWork_->cancel();
    graceWork_.reset();
  }
  if (!resumed && graceDeviceID_)
    teardown();  // the previous phone's session ends for good
  graceDeviceID_.reset();

  // session_ is emptied before close() so that connectionClosed() no longer recognises the old
  // connection. Otherwise it would start a grace period in the middle of this admission.
  if (session_ && session_ != conn) {
    auto previous = std::move(session_);
    session_.reset();
    setLive(nullptr);
    previous->close();  // no longer the session: only the handshake clean-up runs
    if (!sessionDeviceID_ || *sessionDeviceID_ != hello.deviceID) {
      teardown();
    } else {
      // The same phone takes over: what the services hold for the old connection (held keys
      // and buttons, incoming transfers, watches) ends with it, as for any closed connection.
      releaseInput();
      for (const auto& service : context_->deps().components) {
        if (service)
          service->connectionClosed();
      }
    }
  }

  session_ = conn;
  setLive(conn);
  sessionDeviceID_ = hello.deviceID;
  sessionActive_ = true;
  endingByRequest_ = false;  // a request meant for an earlier connection does not carry over
  lastHeard_ = context_->queue().now();
  releasedForSilence_ = false;

  Authorized authorized;
  authorized.hostID = context_->hostID();
  authorized.hostName = context_->hostName();
  authorized.resumed = resumed;
  if (context_->deps().platform)
    authorized.tailnetAddress = context_->deps().platform->tailnetAddress();
  conn->send(MessageType::authorized, encodeRecord(authorized));
  if (context_->deps().platform && !context_->deps().platform->isTrustedForAccessibility())
    conn->send(MessageType::notice,
               encodeRecord(Notice{NoticeKind::accessibilityMissing, kAccessibilityMissingText}));
  if (context_->deps().platform && !context_->deps().platform->canCaptureScreen())
    conn->send(MessageType::notice, encodeRecord(Notice{NoticeKind::screenRecordingMissing,
                                                        kScreenRecordingMissingText}));

  // The timer is owned by this object, hence the weak reference. Assigning heartbeat_ also
  // replaces the timer of a connection that was taken over.
  std::weak_ptr<LiveSession> weak = weak_from_this();
  heartbeat_ = std::make_unique<RepeatingTimer>(context_->queue(), 1.0, 1.0, [weak] {
    if (auto c = weak.lock())
      c->heartbeatTick();
  });

  // Runs after the authorized record is sent and session_ is set, so a service that sends from
  // here reaches the new connection, behind that record.
  for (const auto& service : context_->deps().components) {
    if (service)
      service->sessionStarted(resumed);
  }

  // A phone returning within the grace period gives no second notification. The closure holds only
  // the platform and the title, so it does not depend on this session still existing.
  if (!resumed && context_->settings().notifyOnConnect() && context_->deps().platform) {
    auto platform = context_->deps().platform;
    std::string title = displayName(hello.deviceName) + " is using this Mac";
    context_->deps().mainQueue->async([platform, title] {
      platform->notify(kConnectedNotificationID, title, kConnectedNotificationBody);
    });
  }

  status_->set(StatusConnected{displayName(hello.deviceName)});
  status_->notifyChange();
}

// Clearing the flag arms the release again, so a later silence lets go of keys pressed after this
// message.
void LiveSession::messageHeard() {
  lastHeard_ = context_->queue().now();
  releasedForSilence_ = false;
}

void LiveSession::releaseInput() {
  for (const auto& component : context_->deps().components) {
    if (component)
      component->releaseInput();
  }
}

// With the last message at 100.0, a tick at 103.4 sees 3.4 s, over the limit of 3, and releases
// input. Later ticks skip that because of the flag, and one at 112.4 sees 12.4 s, over 12, and
// closes the connection. Both limits are strict, so exactly 3 s does nothing.
void LiveSession::heartbeatTick() {
  if (!session_)
    return;
  double silence = context_->queue().now() - lastHeard_;
  if (silence > kReleaseAfterSilence && !releasedForSilence_) {
    releaseInput();
    releasedForSilence_ = true;
  }
  if (silence > kDropAfterSilence) {
    // The copy keeps the connection alive if close() leads to connectionClosed(), which resets
    // session_, before it returns.
    auto live = session_;
    live->close();  // an unexpected loss: the grace period follows
  }
}

// Closes of connections that never became the session, or were displaced by admit(), stop at this
// check.
void LiveSession::connectionClosed(FramedConnection* connection) {
  if (!session_ || session_.get() != connection)
    return;

  session_.reset();
  setLive(nullptr);
  if (context_->deps().screen)
    context_->deps().screen->clearConfig();
  heartbeat_.reset();
  releaseInput();
  for (const auto& service : context_->deps().components) {
    if (service)
      service->connectionClosed();
  }

  if (status_->isConnected())
    status_->set(StatusReady{});  // a listener failure reported meanwhile stays visible
  status_->notifyChange();

  // An end that was asked for gets no grace period: teardown happens now, and the same phone
  // coming back starts afresh.
  if (endingByRequest_) {
    endingByRequest_ = false;
    teardown();
    return;
  }
  // sessionDeviceID_ stays set, and admit() compares the returning phone with this copy.
  graceDeviceID_ = sessionDeviceID_;
  if (context_->deps().screen) {
    auto screen = context_->deps().screen;
    streamTasks_->chain(
        [screen](std::function<void()> done) { screen->stopStreamer(std::move(done)); });
  }
  std::weak_ptr<LiveSession> weak = weak_from_this();
  if (graceWork_)
    graceWork_->cancel();
  // For a loss at 200 s, teardown is due at 260 s. The same phone at 230 s cancels it and resumes;
  // a different phone at 230 s causes the teardown at once, in admit().
  graceWork_ = context_->queue().after(kGracePeriod, [weak] {
    if (auto c = weak.lock())
      c->teardown();
  });
}

}  // namespace tavlio
