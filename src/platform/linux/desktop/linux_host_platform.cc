/*
 * Serves a Linux session's lock, notification, host name and permission requests over D-Bus and X.
 * Lock and notification calls only put a job in jobs_; the worker thread runs them in order in
 * run() and, until it is joined, alone touches notifyBus_ and the notification maps, so those need
 * no lock. Plain notifications go out on a short-lived bus. Ones with a button use notifyBus_,
 * which stays open so that run() can read the button's signals between jobs. Host name, tailnet
 * and X display questions are answered on the caller's thread.
 */
#include "platform/linux/desktop/linux_host_platform.h"

#include "anywhere/tailnet.h"
#include "platform/linux/net/system_interface_addresses.h"
#include "platform/linux/x11/x_connection.h"

#include <X11/Xlib.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tavlio {

namespace {

// Two seconds per call, so that a service that does not answer cannot hold the worker or a
// hostName() caller for long.
constexpr uint64_t kBusTimeoutUsec = 2'000'000;
constexpr auto kNameLifetime = std::chrono::minutes(5);

struct Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus)
      sd_bus_flush_close_unref(bus);
  }
  bool openSystem() {
    if (sd_bus_open_system(&bus) < 0)
      return false;
    sd_bus_set_method_call_timeout(bus, kBusTimeoutUsec);
    return true;
  }
  bool openUser() {
    if (sd_bus_open_user(&bus) < 0)
      return false;
    sd_bus_set_method_call_timeout(bus, kBusTimeoutUsec);
    return true;
  }
};

// Opens and closes a connection for each question, so the answer is the display's state at that
// moment. XQueryExtension needs somewhere to put its three numbers; only its result counts.
bool displayHas(bool needXTest) {
  Display* d = openXConnection("");
  if (!d)
    return false;
  bool ok = true;
  if (needXTest) {
    int opcode = 0, event = 0, error = 0;
    ok = XQueryExtension(d, "XTEST", &opcode, &event, &error);
  }
  closeXConnection(d);
  return ok;
}

void lockSessionNow() {
  Bus b;
  if (!b.openSystem())
    return;
  char* session = nullptr;
  std::string id;
  // Pid 0 means this process. The call fails when the process belongs to no session, as a user
  // service may, and XDG_SESSION_ID is tried next. libsystemd allocates the string with malloc,
  // hence std::free.
  if (sd_pid_get_session(0, &session) >= 0 && session) {
    id = session;
    std::free(session);
  } else if (const char* env = std::getenv("XDG_SESSION_ID"); env && *env) {
    id = env;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (!id.empty()) {
    sd_bus_call_method(b.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager", "LockSession", &error, nullptr, "s",
                       id.c_str());
  } else {
    // logind resolves "auto" to the caller's session (or its user's display session).
    sd_bus_call_method(b.bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                       "org.freedesktop.login1.Session", "Lock", &error, nullptr, "");
  }
  sd_bus_error_free(&error);
}

// The key of the one action a notification may carry.
constexpr const char* kActionKey = "act";
constexpr auto kActionPollInterval = std::chrono::milliseconds(100);

// Posts one notification on `bus`, with a button labelled `action` when it is not empty; returns
// the server's id (0 when it could not be posted).
uint32_t postNotification(sd_bus* bus,
                          uint32_t replaces,
                          const std::string& title,
                          const std::string& body,
                          const std::string& action = {}) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string summary = escapeNotificationText(title);
  std::string text = escapeNotificationText(body);
  // Arrays in the argument list start with their length: 0, 0 is no actions and no hints, while 2,
  // key, label is one action. The last argument is the display time: -1 leaves it to the server, 0
  // keeps a notification with a button from expiring.
  int r = action.empty()
              ? sd_bus_call_method(
                    bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                    "Tavlio", replaces, "", summary.c_str(), text.c_str(), 0, 0, int32_t(-1))
              : sd_bus_call_method(bus, "org.freedesktop.Notifications",
                                   "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "Notify", &error, &reply,
                                   "susssasa{sv}i", "Tavlio", replaces, "", summary.c_str(),
                                   text.c_str(), 2, kActionKey, action.c_str(), 0, int32_t(0));
  uint32_t id = 0;
  if (r >= 0 && reply)
    sd_bus_message_read(reply, "u", &id);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return id;
}

uint32_t postNotification(uint32_t replaces, const std::string& title, const std::string& body) {
  Bus b;
  if (!b.openUser())
    return 0;
  return postNotification(b.bus, replaces, title, body);
}

void closeNotification(sd_bus* bus, uint32_t id) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                     "org.freedesktop.Notifications", "CloseNotification", &error, nullptr, "u",
                     id);
  sd_bus_error_free(&error);
}

}  // namespace

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again: R&D becomes R&amp;D.
std::string escapeNotificationText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string queryHostName() {
  {
    Bus b;
    if (b.openSystem()) {
      sd_bus_error error = SD_BUS_ERROR_NULL;
      char* pretty = nullptr;
      int r = sd_bus_get_property_string(b.bus, "org.freedesktop.hostname1",
                                         "/org/freedesktop/hostname1", "org.freedesktop.hostname1",
                                         "PrettyHostname", &error, &pretty);
      sd_bus_error_free(&error);
      // An unset pretty name may arrive as an empty string from a successful call, so emptiness as
      // well as failure leads on to gethostname().
      std::string name = r >= 0 && pretty ? pretty : "";
      std::free(pretty);
      if (!name.empty())
        return name;
    }
  }
  // The zeroed buffer's last byte is withheld from gethostname(), so even a name cut at 255 bytes
  // ends in a zero.
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) == 0)
    return buf;
  return "";
}

// worker_ is declared last in the class, so the mutex, the queue and the maps exist before run()
// starts to use them.
LinuxHostPlatform::LinuxHostPlatform() : worker_([this] { run(); }) {}

// Once stopping_ is set post() refuses jobs, so the queue can only shrink and run() returns when
// it is empty. The bus is closed after the join, because the worker uses it until then.
LinuxHostPlatform::~LinuxHostPlatform() {
  {
    std::lock_guard lock(jobsMutex_);
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  worker_.join();
  if (notifyBus_)
    sd_bus_flush_close_unref(notifyBus_);
}

// A name fetched at 10:00 is still answered from the cache at 10:04 and asked for again at 10:06.
// An empty result is cached too. The lock is held during the query, so callers that meet an
// expired name wait for one query instead of each making their own.
std::string LinuxHostPlatform::hostName() {
  std::lock_guard lock(nameMutex_);
  auto now = std::chrono::steady_clock::now();
  if (!haveName_ || now - nameFetched_ > kNameLifetime) {
    cachedName_ = queryHostName();
    nameFetched_ = now;
    haveName_ = true;
  }
  return cachedName_;
}

bool LinuxHostPlatform::isTrustedForAccessibility() {
  return displayHas(true);
}

bool LinuxHostPlatform::canCaptureScreen() {
  return displayHas(false);
}

void LinuxHostPlatform::lockScreen() {
  post(lockSessionNow);
}

void LinuxHostPlatform::notify(const std::string& identifier,
                               const std::string& title,
                               const std::string& body) {
  post([this, identifier, title, body] {
    // 0 asks the server for a new notification, a known id for an update in place: if the first
    // call for an identifier got id 7, the next one sends 7.
    uint32_t replaces = 0;
    if (auto it = notificationIds_.find(identifier); it != notificationIds_.end())
      replaces = it->second;
    if (uint32_t id = postNotification(replaces, title, body))
      notificationIds_[identifier] = id;
  });
}

void LinuxHostPlatform::notifyWithAction(const std::string& identifier,
                                         const std::string& title,
                                         const std::string& body,
                                         const std::string& action,
                                         std::function<void()> onAction) {
  post([this, identifier, title, body, action, onAction = std::move(onAction)]() mutable {
    // The bus and its signal matches must be ready before the notification shows, or an early
    // press would be missed. A press that comes in during the Notify call is queued by sd-bus
    // until run() processes it, by which time actions_ has its entry.
    if (!openNotifyBus())
      return;
    uint32_t replaces = 0;
    if (auto it = notificationIds_.find(identifier); it != notificationIds_.end())
      replaces = it->second;
    uint32_t id = postNotification(notifyBus_, replaces, title, body, action);
    if (!id)
      return;
    notificationIds_[identifier] = id;
    actions_[id] = std::move(onAction);
  });
}

// An identifier without a recorded id is ignored. The callback is dropped before the close
// request, so a press still on its way finds nothing to run.
void LinuxHostPlatform::withdrawNotification(const std::string& identifier) {
  post([this, identifier] {
    auto it = notificationIds_.find(identifier);
    if (it == notificationIds_.end())
      return;
    const uint32_t id = it->second;
    notificationIds_.erase(it);
    actions_.erase(id);
    if (notifyBus_) {
      closeNotification(notifyBus_, id);
    } else {
      Bus b;
      if (b.openUser())
        closeNotification(b.bus, id);
    }
  });
}

bool LinuxHostPlatform::openNotifyBus() {
  if (notifyBus_)
    return true;
  if (sd_bus_open_user(&notifyBus_) < 0) {
    notifyBus_ = nullptr;
    return false;
  }
  sd_bus_set_method_call_timeout(notifyBus_, kBusTimeoutUsec);
  // Only the notification service's own signals count: the bus checks the sender, so another
  // program on the session bus cannot press a button by sending a look-alike.
  auto handler = [](sd_bus_message* m, void* self, sd_bus_error*) -> int {
    static_cast<LinuxHostPlatform*>(self)->notificationSignal(m);
    return 0;
  };
  // No slot is kept, so the matches last as long as the bus. They carry this object's address,
  // which is why the destructor closes the bus.
  for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
    sd_bus_match_signal(notifyBus_, nullptr, "org.freedesktop.Notifications",
                        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", member,
                        handler, this);
  }
  return true;
}

void LinuxHostPlatform::notificationSignal(sd_bus_message* message) {
  uint32_t id = 0;
  if (sd_bus_message_is_signal(message, "org.freedesktop.Notifications", "ActionInvoked")) {
    const char* key = nullptr;
    if (sd_bus_message_read(message, "us", &id, &key) < 0 || !key || std::strcmp(key, kActionKey))
      return;
    auto it = actions_.find(id);
    if (it == actions_.end())
      return;
    // The entry is erased before the callback runs, so one notification fires it at most once and
    // the callback may change nothing under a live iterator.
    std::function<void()> action = std::move(it->second);
    actions_.erase(it);
    if (action)
      action();
  } else if (sd_bus_message_read(message, "u", &id) >= 0) {
    actions_.erase(id);  // closed: its button is gone
  }
}

// Must not be called from a job: busy_ stays true until that job returns, so the worker would wait
// for itself.
void LinuxHostPlatform::drain() {
  std::unique_lock lock(jobsMutex_);
  jobsChanged_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void LinuxHostPlatform::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobsMutex_);
    if (stopping_)
      return;
    jobs_.push_back(std::move(job));
  }
  jobsChanged_.notify_all();
}

void LinuxHostPlatform::run() {
  std::unique_lock lock(jobsMutex_);
  for (;;) {
    auto due = [this] { return stopping_ || !jobs_.empty(); };
    // While a notification's button may be pressed, its signals are read every 100 ms.
    const bool listening = notifyBus_ && !actions_.empty();
    if (listening)
      jobsChanged_.wait_for(lock, kActionPollInterval, due);
    else
      jobsChanged_.wait(lock, due);
    if (stopping_ && jobs_.empty())
      return;  // nothing left to try
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, so drain() cannot see an empty queue while the last
      // job is still running. The job itself runs unlocked, which lets other threads go on
      // posting.
      busy_ = true;
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      jobsChanged_.notify_all();
    }
    if (notifyBus_) {
      // Button callbacks run inside sd_bus_process and may call notify() or another method that
      // takes jobsMutex_, which would deadlock if it were held here.
      lock.unlock();
      while (sd_bus_process(notifyBus_, nullptr) > 0) {
      }
      lock.lock();
    }
  }
}

std::optional<std::string> LinuxHostPlatform::tailnetAddress() {
  return tavlio::tailnetAddress(SystemInterfaceAddresses().list());
}

}  // namespace tavlio
