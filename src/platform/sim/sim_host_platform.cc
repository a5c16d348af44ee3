/*
 * Plays the host from plain fields that tests set, and logs screen locks, notifications and
 * withdrawals. One mutex guards all of it, and getters return copies. Button callbacks live in a
 * map by identifier, apart from the notification log: posting with an action adds one, and
 * withdrawing or pressing removes it.
 */
#include "platform/sim/sim_host_platform.h"

namespace tavlio {

std::string SimHostPlatform::hostName() {
  std::lock_guard<std::mutex> guard(lock_);
  return hostName_;
}
bool SimHostPlatform::isTrustedForAccessibility() {
  std::lock_guard<std::mutex> guard(lock_);
  return accessibility_;
}
bool SimHostPlatform::canCaptureScreen() {
  std::lock_guard<std::mutex> guard(lock_);
  return screenCapture_;
}
void SimHostPlatform::lockScreen() {
  std::lock_guard<std::mutex> guard(lock_);
  ++locks_;
}
void SimHostPlatform::notify(const std::string& identifier,
                             const std::string& title,
                             const std::string& body) {
  std::lock_guard<std::mutex> guard(lock_);
  notifications_.push_back({identifier, title, body});
}
void SimHostPlatform::notifyWithAction(const std::string& identifier,
                                       const std::string& title,
                                       const std::string& body,
                                       const std::string& action,
                                       std::function<void()> onAction) {
  std::lock_guard<std::mutex> guard(lock_);
  notifications_.push_back({identifier, title, body, action});
  // Posting again under the same identifier replaces the earlier callback, while the log keeps
  // both notifications.
  actions_[identifier] = std::move(onAction);
}
void SimHostPlatform::withdrawNotification(const std::string& identifier) {
  std::lock_guard<std::mutex> guard(lock_);
  // Logged even when nothing was posted under the identifier; the notification itself stays in the
  // posted log.
  withdrawn_.push_back(identifier);
  actions_.erase(identifier);
}
std::vector<std::string> SimHostPlatform::withdrawn() const {
  std::lock_guard<std::mutex> guard(lock_);
  return withdrawn_;
}
bool SimHostPlatform::pressAction(const std::string& identifier) {
  // The callback is moved out under the lock and run after it is released, because it may call
  // back into this object and the mutex is not recursive.
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = actions_.find(identifier);
    if (it == actions_.end())
      return false;
    action = std::move(it->second);
    // Erased before the call, so a second press returns false, even one made from inside the
    // callback.
    actions_.erase(it);
  }
  // An empty callback still counts as a pressed button, so the result is true.
  if (action)
    action();
  return true;
}
std::optional<std::string> SimHostPlatform::tailnetAddress() {
  std::lock_guard<std::mutex> guard(lock_);
  return tailnet_;
}
void SimHostPlatform::setHostName(std::string name) {
  std::lock_guard<std::mutex> guard(lock_);
  hostName_ = std::move(name);
}
void SimHostPlatform::setPermissions(bool accessibility, bool screenCapture) {
  std::lock_guard<std::mutex> guard(lock_);
  accessibility_ = accessibility;
  screenCapture_ = screenCapture;
}
void SimHostPlatform::setTailnetAddress(std::optional<std::string> address) {
  std::lock_guard<std::mutex> guard(lock_);
  tailnet_ = std::move(address);
}
int SimHostPlatform::lockCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return locks_;
}
std::vector<SimHostPlatform::Notification> SimHostPlatform::notifications() const {
  std::lock_guard<std::mutex> guard(lock_);
  return notifications_;
}

}  // namespace tavlio
