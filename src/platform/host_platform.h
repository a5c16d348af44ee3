// HostPlatform: the small desktop services the session server needs. Thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavlio {

class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  // The computer's user-visible name; empty when it has none (callers then say "Mac").
  virtual std::string hostName() = 0;
  // Whether input injection and accessibility queries will work.
  virtual bool isTrustedForAccessibility() = 0;
  // Whether the screen can be captured (a check that never prompts).
  virtual bool canCaptureScreen() = 0;
  // Locks the user's session now.
  virtual void lockScreen() = 0;
  // Posts a desktop notification (identifier lets a later post replace it).
  virtual void notify(const std::string& identifier, const std::string& title,
                      const std::string& body) = 0;
  // The same with one button labelled `action`; `onAction` runs (on any thread) when the user
  // presses it, at most once.
  virtual void notifyWithAction(const std::string& identifier,
                                const std::string& title,
                                const std::string& body,
                                const std::string& action,
                                std::function<void()> onAction) = 0;
  // Takes the notification posted under `identifier` off the screen; nothing when there is none.
  virtual void withdrawNotification(const std::string& identifier) = 0;
  // The computer's tailnet address, if it has one.
  virtual std::optional<std::string> tailnetAddress() { return std::nullopt; }
};

}  // namespace tavlio
