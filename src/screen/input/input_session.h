// InputSession: the input side of the session server, wired together: the injector, pointer
// sharing, pointer reports, text focus, the password prompt and probes, with their timers and
// the follow-ups of phone clicks and key releases. Created once with the session server and
// kept for its life. Each operation names the queue it must be called on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/serial_queue.h"
#include "platform/accessibility.h"
#include "platform/input_events.h"
#include "platform/local_input_monitor.h"
#include "screen/input/input_injector.h"
#include "screen/input/input_reports.h"
#include "screen/input/password_prompt.h"
#include "screen/input/pointer_reporter.h"
#include "screen/input/pointer_sharing.h"
#include "screen/input/text_focus.h"
#include "session/components.h"

namespace tavlio {

// Display geometry from the display manager, in global points. Every function is thread-safe.
struct InputDisplays {
  // The captured display. When null, the session keeps the target itself: the main display
  // until setTargetDisplay() names another.
  std::function<std::optional<Rect>()> targetBounds;
  std::function<std::optional<Rect>(uint32_t)> displayBounds;  // any display by identifier
  std::function<std::optional<Rect>()> shapedBounds;           // the phone-shaped display
  std::function<std::optional<Rect>()> mainBounds;             // the main display
};

struct InputSessionDeps {
  std::shared_ptr<SerialQueue> queue;      // the session server's queue
  std::shared_ptr<SerialQueue> mainQueue;  // the interface's thread
  std::shared_ptr<InputEventSink> sink;
  // Pointer sharing watches it in beside mode, the pointer reports while a session is bound
  // (null: sharing does nothing, the reports poll the cursor).
  std::shared_ptr<LocalInputMonitor> monitor;
  std::shared_ptr<Accessibility> accessibility;
  InputDisplays displays;
  std::function<std::vector<OnScreenWindow>()> windowList;  // main queue; may be null
  std::function<void()> lockScreen;                         // main queue; may be null
};

class InputSession : public std::enable_shared_from_this<InputSession> {
 public:
  static std::shared_ptr<InputSession> create(InputSessionDeps deps);
  ~InputSession();

  // For HostServerDeps::components (it keeps the session alive): the injector's cases on the
  // server's queue, each followed by afterInput; the probe case on the main queue (the window
  // cases are left to the window mover); sessionStarted binds, connectionClosed unbinds,
  // sessionEnded ends, releaseInput releases what the injector holds.
  std::shared_ptr<SessionComponent> component();
  std::shared_ptr<InputInjector> injector() const { return injector_; }
  std::shared_ptr<PointerSharing> pointerSharing() const { return sharing_; }
  const std::shared_ptr<SerialQueue>& mainQueue() const { return deps_.mainQueue; }

  // Any thread: where the reports go from now on.
  void attach(std::shared_ptr<SessionOutput> output);
  void attachReports(std::shared_ptr<InputReports> reports);

  // Server queue: points injection and pointer reports at a display (the screen's targetInput
  // peer), moves the pointer to the centre of its bounds and reports it. Only with
  // displays.targetBounds null.
  void setTargetDisplay(uint32_t displayID, Rect bounds);

  // Server queue: a session was bound (right after `authorized` was sent). Starts the pointer
  // reports and, on the main queue, the 0.6 s focus timer with the last focus forgotten.
  void sessionBound();
  // Server queue: the connection is gone (a resume may follow). Stops both timers.
  void connectionLost();
  // Server queue: the bound session is over. Stops both timers; no password alert is shown.
  void sessionEnded();
  // Server queue, right after injector()->handleInput(event): a phone button release refreshes
  // the text focus 0.05, 0.15, 0.35 and 0.7 s later, a key release 0.2 s later.
  void afterInput(const InputEvent& event);

  // Main queue: the `probe` input case, against the shaped display or else the main display.
  void probe(double x, double y, int64_t id);
  // Main queue: called on each focus tick after the text focus and the password prompt.
  std::function<void()> onFocusTick;
  // Main queue: the phone released a button or a key (the app-menu refresh and the window
  // mover note the time of the phone's last click). Installed once, holding its owner weakly.
  std::function<void()> onPhoneClick;

  // Main queue: one focus tick (text focus, password prompt, onFocusTick).
  void focusTick();
  void refreshTextFocus();
  bool isFocusTimerRunning() const { return focusTimer_ != nullptr; }
  const TextFocusWatcher& textFocus() const { return textFocus_; }
  const PasswordPromptWatch& passwordPrompt() const { return passwordPrompt_; }
  std::shared_ptr<PointerReporter> pointerReporter() const { return reporter_; }

 private:
  explicit InputSession(InputSessionDeps deps);
  static InputSessionDeps withTarget(InputSessionDeps deps, InputSession* self);
  void wire();
  Rect focusDisplay() const;
  void scheduleRefreshes(std::initializer_list<double> delays);
  void stopTimers(bool endOfSession);

  std::optional<Rect> targetBounds() const;

  InputSessionDeps deps_;
  mutable std::mutex targetLock_;  // guards the target display (read from several queues)
  std::optional<uint32_t> targetID_;
  Rect targetFallback_;
  std::shared_ptr<ForwardingReports> reports_;
  std::shared_ptr<InputInjector> injector_;
  std::shared_ptr<PointerSharing> sharing_;
  std::shared_ptr<PointerReporter> reporter_;
  TextFocusWatcher textFocus_;                  // main queue
  PasswordPromptWatch passwordPrompt_;          // main queue
  std::unique_ptr<RepeatingTimer> focusTimer_;  // main queue
};

}  // namespace tavlio
