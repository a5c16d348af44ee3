// SimHostPlatform: HostPlatform with knobs (host name, permissions, tailnet address) that
// records locks and notifications. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/host_platform.h"

namespace tavlio {

class SimHostPlatform : public HostPlatform {
 public:
  struct Notification {
    std::string identifier, title, body;
  };

  std::string hostName() override;
  bool isTrustedForAccessibility() override;
  bool canCaptureScreen() override;
  void lockScreen() override;
  void notify(const std::string& identifier,
              const std::string& title,
              const std::string& body) override;
  std::optional<std::string> tailnetAddress() override;

  // Knobs.
  void setHostName(std::string name);
  void setPermissions(bool accessibility, bool screenCapture);
  void setTailnetAddress(std::optional<std::string> address);
  // Records.
  int lockCount() const;
  std::vector<Notification> notifications() const;

 private:
  mutable std::mutex lock_;
  std::string hostName_ = "Test Host";
  bool accessibility_ = true;
  bool screenCapture_ = true;
  std::optional<std::string> tailnet_;
  int locks_ = 0;
  std::vector<Notification> notifications_;
};

}  // namespace tavlio
