// LinuxHostPlatform: the desktop services of HostPlatform on a Linux desktop.
//   hostName(): systemd-hostnamed's PrettyHostname (system bus), else gethostname(); cached for
//               a few minutes so that handshakes do not wait on the bus.
//   lockScreen(): logind's LockSession for this process's session (system bus).
//   notify(): org.freedesktop.Notifications on the session bus, body text escaped.
//   notifyWithAction(), withdrawNotification(): the same with one action button, whose
//               ActionInvoked signal (from the notification service only) runs the callback on
//               the worker thread; CloseNotification takes it down.
//   isTrustedForAccessibility(), canCaptureScreen(): an X display opens ($DISPLAY); for
//               accessibility it also has the XTEST extension.
// Lock and notify requests are queued to one worker thread, so callers never wait on D-Bus;
// a bus or service that is absent makes them do nothing. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host_platform.h"

typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;

namespace tavlio {

class LinuxHostPlatform : public HostPlatform {
 public:
  LinuxHostPlatform();
  ~LinuxHostPlatform() override;

  std::string hostName() override;
  // From the interfaces' addresses (getifaddrs), scanned on every call.
  std::optional<std::string> tailnetAddress() override;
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

  // Waits until every queued lock and notify request has been tried (for orderly exits).
  void drain();

 private:
  void post(std::function<void()> job);
  void run();
  // Worker thread: the session-bus connection that posts notifications with buttons and hears
  // their signals.
  bool openNotifyBus();
  void notificationSignal(sd_bus_message* message);

  std::mutex nameMutex_;
  std::string cachedName_;
  std::chrono::steady_clock::time_point nameFetched_{};
  bool haveName_ = false;

  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::map<std::string, uint32_t> notificationIds_;    // worker thread only
  std::map<uint32_t, std::function<void()>> actions_;  // worker thread only, by server id
  sd_bus* notifyBus_ = nullptr;                        // worker thread only
  std::thread worker_;
};

// Notification bodies may be read as markup by the notification server: & < > are escaped.
std::string escapeNotificationText(const std::string& text);
// The pretty host name, else the kernel's host name; empty when neither is known.
std::string queryHostName();

}  // namespace tavlio
