// LoginItem: whether the program starts by itself when the user logs in. Main thread.
#pragma once

namespace tavlio {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Whether the program is registered to start at login now.
  virtual bool isEnabled() = 0;
  // Registers (true) or unregisters (false) it; false when that failed.
  virtual bool setEnabled(bool enabled) = 0;
};

}  // namespace tavlio
