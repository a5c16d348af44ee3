// LidHelper over the helper's Unix socket (default /run/tavlio/helper.sock). Each call opens its
// own connection, so a helper restarted by systemd is simply reached again; replies are waited
// for at most `timeoutSeconds`.
#pragma once

#include <string>

#include "platform/lid_helper.h"

namespace tavlio {

class SocketLidHelper : public LidHelper {
 public:
  static constexpr const char* kDefaultPath = "/run/tavlio/helper.sock";

  explicit SocketLidHelper(std::string path = kDefaultPath, double timeoutSeconds = 5.0);

  std::optional<bool> setLidClosedMode(bool enabled) override;
  bool stillWanted() override;
  std::optional<int> version() override;

 private:
  // A connected socket, or -1.
  int connectToHelper() const;

  std::string path_;
  double timeout_;
};

}  // namespace tavlio
