// LogindSessionActivity: the `Active` property of this process's logind session (system bus),
// watched through its PropertiesChanged signal on a thread of its own that sleeps in poll()
// until the bus has something; changes are posted to the main queue. The session is the one
// logind gives this process, else $XDG_SESSION_ID's; without either (or without a system bus)
// start() answers false.
#pragma once

#include <memory>

#include "base/serial_queue.h"
#include "platform/session_activity.h"

namespace tavlio {

class LogindSessionActivity : public SessionActivity {
 public:
  explicit LogindSessionActivity(std::shared_ptr<SerialQueue> mainQueue);
  ~LogindSessionActivity() override;

  bool start(std::function<void(bool active)> changed) override;
  void stop() override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavlio
