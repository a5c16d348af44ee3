// SimHostPlatform: HostPlatform with knobs (host name, permissions, tailnet address) that
// records locks, notifications and withdrawals, and presses notification buttons. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host_platform.h"

namespace tavlio {

class SimHostPlatform : public HostPlatform {
 public:
  struct Notification {
    std::string identifier, title, body;
    std::string action = {};  // the button's label, empty without one
  };

  std::string hostName() override;
  bool isTrustedForAccessibility() override;
  bool canCaptureScreen() override;
  void lockScreen() override;
  void notify(const std::string& identifier,
              const std::string& title,
              const std::string& body) override;
  void notifyWithAction(const std::string& identifier,
                        const std::string& title,
                        const std::string& body,
                        const std::string& action,
                        std::function<void()> onAction) override;
  void withdrawNotification(const std::string& identifier) override;
  std::optional<std::string> tailnetAddress() override;

  // Knobs.
  void setHostName(std::string name);
  void setPermissions(bool accessibility, bool screenCapture);
  void setTailnetAddress(std::optional<std::string> address);
  // Records.
  int lockCount() const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> withdrawn() const;
  // The user presses the button of the notification posted under `identifier` (on the caller's
  // thread); false when it has none (or it was withdrawn or pressed already).
  bool pressAction(const std::string& identifier);

 private:
  mutable std::mutex lock_;
  std::string hostName_ = "Test Host";
  bool accessibility_ = true;
  bool screenCapture_ = true;
  std::optional<std::string> tailnet_;
  int locks_ = 0;
  std::vector<Notification> notifications_;
  std::vector<std::string> withdrawn_;
  std::map<std::string, std::function<void()>> actions_;
};

}  // namespace tavlio
