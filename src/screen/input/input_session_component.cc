// The InputSession as the session server sees it: one component serving the injector's input
// cases on the server's queue and the probe case on the main queue, and following the
// session's life.
#include "screen/input/input_session.h"

namespace tavlio {
namespace {

class InputSessionComponent : public SessionComponent {
 public:
  explicit InputSessionComponent(std::shared_ptr<InputSession> session)
      : session_(std::move(session)) {}

  void registerRoutes(RouteTable& routes) override {
    // The window cases belong to the window mover.
    std::shared_ptr<InputSession> session = session_;  // the table lives with this component
    routes.onInput<MoveRelative, MoveAbsolute, ButtonEvent, ScrollEvent, ScrollGesture, KeyEvent,
                   TextEvent, GestureEvent>([session](const InputEvent& event) {
      session->injector()->handleInput(event);
      session->afterInput(event);
    });
    std::weak_ptr<InputSession> weak = session_;  // the main queue's task holds it weakly
    routes.onInput<ProbeEvent>(
        [weak](const InputEvent& event) {
          const auto& p = std::get<ProbeEvent>(event);
          if (auto s = weak.lock())
            s->probe(p.x, p.y, p.id);
        },
        session_->mainQueue());
  }
  void sessionStarted(bool) override { session_->sessionBound(); }
  void connectionClosed() override { session_->connectionLost(); }
  void sessionEnded() override { session_->sessionEnded(); }
  void releaseInput() override { session_->injector()->releaseAll(); }

 private:
  std::shared_ptr<InputSession> session_;
};

}  // namespace

std::shared_ptr<SessionComponent> InputSession::component() {
  return std::make_shared<InputSessionComponent>(shared_from_this());
}

}  // namespace tavlio
