// Admission of a phone as the live session, the silence watch, and the loss of a connection.
#include "platform/host_platform.h"
#include "protocol/json_codec.h"
#include "server/server_core.h"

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

// Turns a connection that finished its handshake into the live session. Whatever held that place
// before, a phone in grace or a live connection, is settled first; then the session fields are
// set, the phone is answered and the services are told.
void ServerCore::admit(FramedConnection* connection,
                       const ClientHandshake& hello,
                       const SecureChannel::SessionKeys& keys) {
  // A connection without a handshake entry, for instance one already admitted, is ignored, so a
  // second call changes nothing.
  auto it = handshakes.find(connection);
  if (it == handshakes.end())
    return;
  std::shared_ptr<FramedConnection> conn = it->second.connection;
  // Without this the handshake timeout could still fire on a connection that is by now the
  // session.
  if (it->second.timer)
    it->second.timer->cancel();
  handshakes.erase(it);

  // The ciphers go in before the first send below, so the authorized record already travels under
  // the session keys.
  conn->installCiphers(FrameCipher(keys.hostToClient), FrameCipher(keys.clientToHost));
  devices->touch(hello.deviceID, hello.deviceName, deps.wallClock->referenceNow());

  // With phone A in grace, A returning gives true and keeps its session; phone B gives false and
  // ends A's session below. With nobody in grace it is false, even when the same phone replaces
  // its own live connection.
  bool resumed = graceDeviceID && *graceDeviceID == hello.deviceID;
  // A grace timer left running would tear down the session being set up here.
  if (graceWork) {
    graceWork->cancel();
    graceWork.reset();
  }
  if (!resumed && graceDeviceID)
    teardown();  // the previous phone's session ends for good
  graceDeviceID.reset();

  if (session && session != conn) {
    // If session still pointed at the old connection when it closes, connectionClosed would treat
    // this as a loss and start a grace period for it.
    auto previous = std::move(session);
    session.reset();
    {
      std::lock_guard<std::mutex> guard(snapshotLock);
      liveSnapshot.reset();
    }
    previous->close();  // no longer the session: only the handshake clean-up runs
    // sessionDeviceID still names the replaced connection's phone here; it is overwritten only
    // further down.
    if (!sessionDeviceID || *sessionDeviceID != hello.deviceID) {
      teardown();
    } else {
      // The same phone takes over: what the services hold for the old connection (incoming
      // transfers, watches) ends with it, as for any closed connection.
      for (const auto& service : deps.components) {
        if (service)
          service->connectionClosed();
      }
    }
  }

  session = conn;
  {
    std::lock_guard<std::mutex> guard(snapshotLock);
    liveSnapshot = conn;
  }
  sessionDeviceID = hello.deviceID;
  sessionDeviceName = hello.deviceName;
  sessionActive = true;
  endingByRequest = false;  // a request meant for an earlier connection does not carry over
  // The silence count starts afresh; with the old value the first heartbeat could see more than 12
  // seconds and close the new connection at once.
  lastHeard = deps.queue->now();
  releasedForSilence = false;

  Authorized authorized;
  authorized.hostID = hostID;
  authorized.hostName = hostName();
  authorized.resumed = resumed;
  if (deps.platform)
    authorized.tailnetAddress = deps.platform->tailnetAddress();
  conn->send(MessageType::authorized, encodeRecord(authorized));
  if (deps.platform && !deps.platform->isTrustedForAccessibility())
    conn->send(MessageType::notice,
               encodeRecord(Notice{NoticeKind::accessibilityMissing, kAccessibilityMissingText}));
  if (deps.platform && !deps.platform->canCaptureScreen())
    conn->send(MessageType::notice, encodeRecord(Notice{NoticeKind::screenRecordingMissing,
                                                        kScreenRecordingMissingText}));

  // The core owns the timer, so a strong capture would keep the core alive through its own
  // heartbeat.
  std::weak_ptr<ServerCore> weak = weak_from_this();
  heartbeat = std::make_unique<RepeatingTimer>(*deps.queue, 1.0, 1.0, [weak] {
    if (auto c = weak.lock())
      c->heartbeatTick();
  });

  // Services start once the session fields are set and the authorized reply has been handed to the
  // connection, so what they send comes after it.
  for (const auto& service : deps.components) {
    if (service)
      service->sessionStarted(resumed);
  }

  if (!resumed && settings.notifyOnConnect() && deps.platform) {
    // The block runs later on the main queue, so it takes its own copies and touches nothing of
    // the core.
    auto platform = deps.platform;
    std::string title = displayName(hello.deviceName) + " is using this Mac";
    deps.mainQueue->async([platform, title] {
      platform->notify(kConnectedNotificationID, title, kConnectedNotificationBody);
    });
  }

  setStatus(StatusConnected{displayName(hello.deviceName)});
  notifyChange();
}

void ServerCore::messageHeard() {
  lastHeard = deps.queue->now();
  releasedForSilence = false;
}

void ServerCore::releaseInput() {
  for (const auto& component : deps.components) {
    if (component)
      component->releaseInput();
  }
}

void ServerCore::heartbeatTick() {
  if (!session)
    return;
  double silence = deps.queue->now() - lastHeard;
  // Ticks come every second, and the flag keeps a long silence from releasing again on each one. A
  // silence of exactly 3 seconds does nothing yet; 3.5 releases once, and messageHeard rearms it.
  if (silence > kReleaseAfterSilence && !releasedForSilence) {
    releaseInput();
    releasedForSilence = true;
  }
  if (silence > kDropAfterSilence) {
    // connectionClosed resets session, so this copy keeps the connection alive until close()
    // returns.
    auto live = session;
    live->close();  // an unexpected loss: the grace period follows
  }
}

// Runs for every closed connection, but only the live one gets past the check after the handshake
// clean-up. sessionActive and sessionDeviceID stay set, which is what lets the same phone resume.
void ServerCore::connectionClosed(FramedConnection* connection) {
  // Holds the connection after its map entry is erased, so the raw pointer stays valid for the
  // rest of this call.
  std::shared_ptr<FramedConnection> keep;
  if (auto it = connections.find(connection); it != connections.end()) {
    keep = it->second;
    connections.erase(it);
    releaseLater(keep);
  }
  cleanUpHandshake(connection);
  if (!session || session.get() != connection)
    return;

  session.reset();
  {
    std::lock_guard<std::mutex> guard(snapshotLock);
    liveSnapshot.reset();
  }
  if (deps.screen)
    deps.screen->clearConfig();
  heartbeat.reset();
  releaseInput();
  for (const auto& service : deps.components) {
    if (service)
      service->connectionClosed();
  }

  if (std::holds_alternative<StatusConnected>(status))
    setStatus(StatusReady{});  // a listener failure reported meanwhile stays visible
  notifyChange();

  // A requested end skips the grace period: the flag is used up and the teardown runs at once.
  if (endingByRequest) {
    endingByRequest = false;
    teardown();
    return;
  }
  graceDeviceID = sessionDeviceID;
  if (deps.screen) {
    auto screen = deps.screen;
    // The stop goes through the chain so that it cannot overlap a stream stop or restart still
    // under way.
    chainStreamTask(
        [screen](std::function<void()> done) { screen->stopStreamer(std::move(done)); });
  }
  std::weak_ptr<ServerCore> weak = weak_from_this();
  if (graceWork)
    graceWork->cancel();
  // After 60 seconds without a return the session ends for good; admit cancels this timer when a
  // phone is admitted sooner.
  graceWork = deps.queue->after(kGracePeriod, [weak] {
    if (auto c = weak.lock())
      c->teardown();
  });
}

}  // namespace tavlio
