// Message dispatch of the live session, and the output components send through.
#include <type_traits>

#include "protocol/json_codec.h"
#include "protocol/payload_limits.h"
#include "server/server_core.h"
#include "server/session_output.h"

namespace tavlio {
namespace {

constexpr int kScreenSkipAbove = 2;
constexpr int kCameraSkipAbove = 3;

// Phone-to-host types served by the feature components (raw payload, they decode).
bool isServiceRoute(MessageType type) {
  switch (type) {
    case MessageType::requestApps:
    case MessageType::activateApp:
    case MessageType::bringWindowsHere:
    case MessageType::performAppAction:
    case MessageType::pressControl:
    case MessageType::requestScreenshot:
    case MessageType::listFolder:
    case MessageType::requestFile:
    case MessageType::cameraStart:
    case MessageType::cameraStop:
    case MessageType::cameraKeyframe:
    case MessageType::cameraPhoto:
    case MessageType::clipboard:
    case MessageType::fileOffer:
    case MessageType::fileChunk:
    case MessageType::fileEnd:
      return true;
    default:
      return false;
  }
}

// The cases the input injector handles; window moves and probes belong to other components.
bool isInjectorEvent(const InputEvent& event) {
  return std::visit(
      [](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        return std::is_same_v<T, MoveRelative> || std::is_same_v<T, MoveAbsolute> ||
               std::is_same_v<T, ButtonEvent> || std::is_same_v<T, ScrollEvent> ||
               std::is_same_v<T, ScrollGesture> || std::is_same_v<T, KeyEvent> ||
               std::is_same_v<T, TextEvent> || std::is_same_v<T, GestureEvent>;
      },
      event);
}

class CoreSessionOutput : public SessionOutput {
 public:
  explicit CoreSessionOutput(std::weak_ptr<ServerCore> core) : core_(std::move(core)) {}

  void send(MessageType type, Bytes payload) override {
    auto core = core_.lock();
    if (!core)
      return;
    std::weak_ptr<ServerCore> weak = core;
    core->deps.queue->async([weak, type, payload = std::move(payload)] {
      if (auto c = weak.lock())
        c->sendToSession(type, payload);
    });
  }

  bool shouldSkipScreenFrame() const override { return pendingAbove(kScreenSkipAbove); }
  bool shouldSkipCameraFrame() const override { return pendingAbove(kCameraSkipAbove); }
  std::shared_ptr<FramedConnection> liveConnection() const override {
    auto core = core_.lock();
    if (!core)
      return nullptr;
    std::lock_guard<std::mutex> guard(core->snapshotLock);
    return core->liveSnapshot;
  }

 private:
  bool pendingAbove(int limit) const {
    auto core = core_.lock();
    if (!core)
      return false;
    std::shared_ptr<FramedConnection> live;
    {
      std::lock_guard<std::mutex> guard(core->snapshotLock);
      live = core->liveSnapshot;
    }
    return live && live->pendingVideoFrames() > limit;
  }

  std::weak_ptr<ServerCore> core_;
};

}  // namespace

std::shared_ptr<SessionOutput> makeSessionOutput(const std::shared_ptr<ServerCore>& core) {
  return std::make_shared<CoreSessionOutput>(core);
}

SessionService* ServerCore::serviceFor(MessageType type) const {
  for (const auto& service : deps.services) {
    if (service && service->routes().count(type))
      return service.get();
  }
  return nullptr;
}

void ServerCore::sendToSession(MessageType type, ByteView payload) {
  if (session && !session->isClosed())
    session->send(type, payload);
}

void ServerCore::dispatch(MessageType type, Bytes payload) {
  messageHeard();
  // A JSON payload larger than its record could be is dropped unparsed, as undecodable.
  if (auto limit = jsonPayloadLimit(type); limit && payload.size() > *limit)
    return;
  switch (type) {
    case MessageType::ping:
      sendToSession(MessageType::pong, {});
      return;
    case MessageType::goodbye:
      if (session) {
        endingByRequest = true;
        auto live = session;
        live->close();
      }
      return;
    case MessageType::sessionConfig: {
      auto config = decodeRecord<SessionConfig>(payload);
      if (config && deps.screen && session)
        deps.screen->applyConfig(*config, session->stream().isRemote());
      return;
    }
    case MessageType::requestKeyframe:
      if (deps.screen)
        deps.screen->requestKeyframe();
      return;
    case MessageType::input: {
      auto event = decodeRecord<InputEvent>(payload);
      if (!event)
        return;
      if (isInjectorEvent(*event)) {
        if (deps.input)
          deps.input->handleInput(*event);
      } else if (auto* service = serviceFor(MessageType::input)) {
        service->handle(MessageType::input, payload);
      }
      return;
    }
    default:
      break;
  }
  if (!isServiceRoute(type))
    return;  // handshake types, host-to-phone types: ignored on a live session
  if (auto* service = serviceFor(type))
    service->handle(type, payload);
}

}  // namespace tavlio
