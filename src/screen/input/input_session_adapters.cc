// The InputSession as the session server sees it: an InputComponent and a SessionService.
#include "protocol/json_codec.h"
#include "screen/input/input_session.h"

namespace tavlio {
namespace {

// Passes input straight through on the caller's queue, with no hop of its own. It owns the
// session, so the session lives at least as long as this component.
class SessionInputComponent : public InputComponent {
 public:
  explicit SessionInputComponent(std::shared_ptr<InputSession> session)
      : session_(std::move(session)) {}
  void handleInput(const InputEvent& event) override {
    session_->injector()->handleInput(event);
    session_->afterInput(event);
  }
  void releaseAll() override { session_->injector()->releaseAll(); }

 private:
  std::shared_ptr<InputSession> session_;
};

// Follows the session's life and answers probes. Other input events are decoded but ignored here;
// SessionInputComponent is the path that injects them.
class InputSessionService : public SessionService {
 public:
  InputSessionService(std::shared_ptr<InputSession> session,
                      std::shared_ptr<SerialQueue> mainQueue,
                      bool claimInput)
      : session_(std::move(session)), mainQueue_(std::move(mainQueue)), claimInput_(claimInput) {}

  std::set<MessageType> routes() const override {
    // The input route is claimed on request only; otherwise the service claims no message type and
    // just receives the session callbacks.
    if (claimInput_)
      return {MessageType::input};
    return {};
  }
  void handle(MessageType type, ByteView payload) override {
    if (type != MessageType::input)
      return;
    // A payload that does not decode is dropped without an answer.
    auto event = decodeRecord<InputEvent>(payload);
    if (!event)
      return;
    auto* probe = std::get_if<ProbeEvent>(&*event);
    if (!probe)
      return;
    std::weak_ptr<InputSession> weak = session_;  // the main queue's task holds it weakly
    // Copied by value because probe points into the local event, which is gone once this method
    // returns, possibly before the task runs.
    ProbeEvent p = *probe;
    mainQueue_->async([weak, p] {
      if (auto s = weak.lock())
        s->probe(p.x, p.y, p.id);
    });
  }
  void sessionStarted(bool) override { session_->sessionBound(); }
  void connectionClosed() override { session_->connectionLost(); }
  void sessionEnded() override { session_->sessionEnded(); }

 private:
  std::shared_ptr<InputSession> session_;
  std::shared_ptr<SerialQueue> mainQueue_;
  bool claimInput_;
};

}  // namespace

std::shared_ptr<InputComponent> InputSession::component() {
  // shared_from_this() needs a session already owned by a shared_ptr, which create() provides.
  return std::make_shared<SessionInputComponent>(shared_from_this());
}

std::shared_ptr<SessionService> InputSession::service(bool claimInput) {
  return std::make_shared<InputSessionService>(shared_from_this(), deps_.mainQueue, claimInput);
}

}  // namespace tavlio
