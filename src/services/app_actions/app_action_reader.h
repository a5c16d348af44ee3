// AppActionReader: the frontmost application's menu commands that have a keyboard shortcut, read
// through accessibility and published with a generation; a chosen one is pressed. A set equal to
// the last published one (same application name, titles and shortcuts) is not published again.
// Threading: refresh, perform and reset on the main queue, where the state lives; the menu walk
// and the presses on the reader's own queue ("kestrow.appactions"), the only user of `apps`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "platform/accessibility.h"
#include "protocol/records.h"
#include "services/app_actions/menu_actions.h"

namespace tavlio {

struct AppActionReaderDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<SerialQueue> queue;    // the reader's own
  std::shared_ptr<AccessibleApps> apps;  // used on `queue` only
  PhoneCommandKey command = PhoneCommandKey::control;
};

class AppActionReader : public std::enable_shared_from_this<AppActionReader> {
 public:
  // Runs on the main queue: the new set, or nullopt when nothing changed.
  using Completion = std::function<void(std::optional<AppActions>)>;

  static std::shared_ptr<AppActionReader> create(AppActionReaderDeps deps);

  // Main queue: reads the actions of process `pid`, published under `appName`.
  void refresh(int32_t pid, std::string appName, Completion completion);
  // Main queue: the same for the frontmost application, under the name it gives ("App" when
  // none); nothing without a frontmost application.
  void refreshFrontmost(Completion completion);
  // Main queue: presses the item behind action `index` of set `generation`, when that is the
  // current set.
  void perform(int64_t generation, int64_t index);
  // Main queue: forgets the last set (the generation keeps counting).
  void reset();

  int64_t generation() const { return generation_; }

 private:
  explicit AppActionReader(AppActionReaderDeps deps) : deps_(std::move(deps)) {}
  // Reader's queue: the walk, its result handed to the main queue.
  void read(int32_t pid, std::string appName, Completion completion);

  AppActionReaderDeps deps_;
  // Main queue.
  int64_t generation_ = 0;
  std::vector<std::shared_ptr<AccessibleElement>> items_;
  std::string lastSignature_;
};

}  // namespace tavlio
