/*
 * Talks to Mutter over sd-bus: it decodes the monitor layout into a MutterState, and it creates,
 * starts and feeds input to screen-cast sessions. Replies are read strictly in signature order by
 * small readers that return a negative errno on failure, which the public methods turn into an
 * error text. A cast goes through create(), then record() for its streams, then start(), which
 * pumps the bus until onStreamAdded() has filled in their nodes. Input goes through callRemote(),
 * which refuses it until the session has started.
 */
#include "platform/linux/wayland/mutter_session.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdarg>
#include <cstring>

#include "platform/linux/bus/session_bus.h"

namespace tavlio {
namespace {

constexpr const char* kDisplayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";

sd_bus* openBus() {
  if (!sessionBusConfigured())
    return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0)
    return nullptr;
  return bus;
}

std::string describe(const char* what, const sd_bus_error& error, int r) {
  std::string text = what;
  text += ": ";
  text += error.message ? error.message : std::strerror(-r);
  return text;
}

double monotonicSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Reads "a{sv}", keeping one boolean and one unsigned value by their keys.
int readProperties(sd_bus_message* m,
                   const char* boolKey,
                   bool* boolValue,
                   const char* uintKey,
                   uint32_t* uintValue) {
  // The read position must be just before the dictionary and is just after it on success, so
  // callers can go on with the next field. A key that does not occur leaves its output untouched,
  // which is why callers preset a default.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0)
    return r;
  // Entering returns 1 for an entry, 0 at the end of the array and a negative errno on failure;
  // the check after the loop tells the last two apart.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0)
      return r;
    if (boolKey && std::strcmp(key, boolKey) == 0) {
      // sd-bus writes a D-Bus boolean as an int, so reading straight into a bool would write past
      // it.
      int b = 0;
      r = sd_bus_message_read(m, "v", "b", &b);
      *boolValue = b != 0;
    } else if (uintKey && std::strcmp(key, uintKey) == 0) {
      r = sd_bus_message_read(m, "v", "u", uintValue);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
      return r;
  }
  if (r < 0)
    return r;
  return sd_bus_message_exit_container(m);
}

// Of the four identity strings only the connector is kept. They point into the message, so it is
// copied into a std::string before the reply is released.
int readMonitor(sd_bus_message* m, MutterMonitor& monitor) {
  const char *connector, *vendor, *product, *serial;
  int r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial);
  if (r < 0)
    return r;
  monitor.connector = connector;
  if ((r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0)
    return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
    const char* id = nullptr;
    MutterMode mode;
    double preferredScale = 1;
    // The chain stops at the first failure, with r holding its errno. Its steps follow the
    // signature siiddada{sv}; a missing is-current property leaves current false.
    if ((r = sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &mode.refreshRate,
                                 &preferredScale)) < 0 ||
        (r = sd_bus_message_skip(m, "ad")) < 0 ||
        (r = readProperties(m, "is-current", &mode.current, nullptr, nullptr)) < 0 ||
        (r = sd_bus_message_exit_container(m)) < 0)
      return r;
    mode.id = id;
    monitor.modes.push_back(std::move(mode));
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
    return r;
  return sd_bus_message_skip(m, "a{sv}");
}

int readLogical(sd_bus_message* m, MutterLogicalMonitor& logical) {
  uint32_t transform = 0;
  int primary = 0;
  int r =
      sd_bus_message_read(m, "iidub", &logical.x, &logical.y, &logical.scale, &transform, &primary);
  if (r < 0)
    return r;
  logical.primary = primary != 0;
  if ((r = sd_bus_message_enter_container(m, 'a', "(ssss)")) < 0)
    return r;
  const char *connector, *vendor, *product, *serial;
  while ((r = sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serial)) > 0)
    logical.connectors.push_back(connector);
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
    return r;
  return sd_bus_message_skip(m, "a{sv}");
}

// Walks the GetCurrentState reply in order: serial, monitors, logical monitors, properties. A
// failure midway leaves state partly filled, so the caller must drop it.
int readState(sd_bus_message* m, MutterState& state) {
  uint32_t serial = 0;
  int r = sd_bus_message_read(m, "u", &serial);
  if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})")) < 0)
    return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}")) > 0) {
    MutterMonitor monitor;
    if ((r = readMonitor(m, monitor)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
      return r;
    state.monitors.push_back(std::move(monitor));
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
      (r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})")) < 0)
    return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}")) > 0) {
    MutterLogicalMonitor logical;
    if ((r = readLogical(m, logical)) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
      return r;
    state.logical.push_back(std::move(logical));
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0)
    return r;
  // Without a layout-mode property the value stays 0 and logicalLayout is false; only 1 means that
  // sizes are divided by the scale.
  uint32_t layoutMode = 0;
  if ((r = readProperties(m, nullptr, nullptr, "layout-mode", &layoutMode)) < 0)
    return r;
  state.logicalLayout = layoutMode == 1;
  return 0;
}

int onStreamAdded(sd_bus_message* m, void* session, sd_bus_error*) {
  uint32_t node = 0;
  if (sd_bus_message_read(m, "u", &node) >= 0)
    static_cast<MutterCastSession*>(session)->streamAdded(sd_bus_message_get_sender(m),
                                                          sd_bus_message_get_path(m), node);
  return 0;
}

}  // namespace

// Asks the bus daemon instead of the service, so the question does not start a service that is not
// running. False also covers an unreachable bus and a failed call.
bool mutterServiceRunning(MutterService service) {
  sd_bus* bus = openBus();
  if (!bus)
    return false;
  const char* name = service == MutterService::screenCast      ? kScreenCast
                     : service == MutterService::remoteDesktop ? kRemoteDesktop
                                                               : kDisplayConfig;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name);
  if (r >= 0 && sd_bus_message_read(reply, "b", &owned) < 0)
    owned = 0;
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return owned != 0;
}

std::unique_ptr<MutterDisplayConfig> MutterDisplayConfig::open() {
  sd_bus* bus = openBus();
  return bus ? std::unique_ptr<MutterDisplayConfig>(new MutterDisplayConfig(bus)) : nullptr;
}

MutterDisplayConfig::~MutterDisplayConfig() {
  sd_bus_flush_close_unref(bus_);
}

Result<MutterState, std::string> MutterDisplayConfig::currentState() {
  std::lock_guard<std::mutex> hold(lock_);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, kDisplayConfig, "/org/gnome/Mutter/DisplayConfig",
                             kDisplayConfig, "GetCurrentState", &error, &reply, "");
  if (r < 0) {
    std::string text = describe("GetCurrentState", error, r);
    sd_bus_error_free(&error);
    return unexpected(text);
  }
  MutterState state;
  r = readState(reply, state);
  sd_bus_message_unref(reply);
  if (r < 0)
    return unexpected(std::string("GetCurrentState: unexpected reply: ") + std::strerror(-r));
  return state;
}

// Makes the optional remote-desktop session first, because the screen cast is tied to it by
// session id at creation. One connection serves all the calls and passes to the object at the end;
// until then a failure has to close it, which also ends a session already made.
Result<std::unique_ptr<MutterCastSession>, std::string> MutterCastSession::create(bool withInput) {
  sd_bus* bus = openBus();
  if (!bus)
    return unexpected(std::string("no session bus"));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string remotePath, sessionId;
  // Releases whatever is held at the point of failure, so reply must be either null or owned
  // whenever this runs. It captures by reference and therefore sees the current values.
  auto fail = [&](const char* what, int r) {
    std::string text = describe(what, error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return unexpected(text);
  };
  int r;
  if (withInput) {
    r = sd_bus_call_method(bus, kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                           "CreateSession", &error, &reply, "");
    const char* path = nullptr;
    if (r < 0 || (r = sd_bus_message_read(reply, "o", &path)) < 0)
      return fail("RemoteDesktop.CreateSession", r);
    // path points into the reply, so it is copied before the unref. Unref returns null, which
    // resets reply for the next call and keeps fail() from releasing it twice.
    remotePath = path;
    reply = sd_bus_message_unref(reply);
    char* id = nullptr;
    r = sd_bus_get_property_string(bus, kRemoteDesktop, remotePath.c_str(),
                                   "org.gnome.Mutter.RemoteDesktop.Session", "SessionId", &error,
                                   &id);
    if (r < 0)
      return fail("RemoteDesktop SessionId", r);
    sessionId = id;
    free(id);
  }
  if (withInput)
    r = sd_bus_call_method(bus, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
                           "CreateSession", &error, &reply, "a{sv}", 1, "remote-desktop-session-id",
                           "s", sessionId.c_str());
  else
    r = sd_bus_call_method(bus, kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast,
                           "CreateSession", &error, &reply, "a{sv}", 0);
  const char* castPath = nullptr;
  if (r < 0 || (r = sd_bus_message_read(reply, "o", &castPath)) < 0)
    return fail("ScreenCast.CreateSession", r);
  std::string cast = castPath;
  reply = sd_bus_message_unref(reply);
  // Signals carry the sender's unique name, such as :1.42, not the well-known one, so the owner
  // has to be resolved for streamAdded() to compare with.
  r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s", kScreenCast);
  const char* owner = nullptr;
  if (r < 0 || (r = sd_bus_message_read(reply, "s", &owner)) < 0)
    return fail("GetNameOwner", r);
  std::string castOwner = owner;
  sd_bus_message_unref(reply);
  return std::unique_ptr<MutterCastSession>(
      new MutterCastSession(bus, std::move(remotePath), std::move(cast), std::move(castOwner)));
}

MutterCastSession::MutterCastSession(sd_bus* bus,
                                     std::string remotePath,
                                     std::string castPath,
                                     std::string castOwner)
    : bus_(bus),
      remotePath_(std::move(remotePath)),
      castPath_(std::move(castPath)),
      castOwner_(std::move(castOwner)) {}

// With a remote-desktop session, that one is stopped in place of the cast tied to it, just as
// start() starts it. Closing the connection also drops the signal matches, whose callbacks hold
// this object's address.
MutterCastSession::~MutterCastSession() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Stopping is also what closing the connection does; asking first ends it at once.
    if (!remotePath_.empty())
      sd_bus_call_method(bus_, kRemoteDesktop, remotePath_.c_str(),
                         "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr, "");
    else
      sd_bus_call_method(bus_, kScreenCast, castPath_.c_str(),
                         "org.gnome.Mutter.ScreenCast.Session", "Stop", nullptr, nullptr, "");
  }
  sd_bus_flush_close_unref(bus_);
}

// Shared by both kinds of stream: with a connector the call is sent as sa{sv}, with null as a{sv},
// so method must fit. Returns the stream's object path, the key for nodeId() and for pointer
// positions.
Result<std::string, std::string> MutterCastSession::record(const char* method,
                                                           const std::string* connector,
                                                           CastCursor cursor) {
  std::lock_guard<std::mutex> hold(lock_);
  // start() waits just for the streams known by then, so one added later would have nobody to wait
  // for its node.
  if (started_)
    return unexpected(std::string("the session has started"));
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r;
  if (connector)
    r = sd_bus_call_method(bus_, kScreenCast, castPath_.c_str(),
                           "org.gnome.Mutter.ScreenCast.Session", method, &error, &reply, "sa{sv}",
                           connector->c_str(), 1, "cursor-mode", "u", uint32_t(cursor));
  else
    r = sd_bus_call_method(bus_, kScreenCast, castPath_.c_str(),
                           "org.gnome.Mutter.ScreenCast.Session", method, &error, &reply, "a{sv}",
                           1, "cursor-mode", "u", uint32_t(cursor));
  const char* path = nullptr;
  if (r < 0 || (r = sd_bus_message_read(reply, "o", &path)) < 0) {
    std::string text = describe(method, error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return unexpected(text);
  }
  std::string stream = path;
  sd_bus_message_unref(reply);
  // The match must be in place before Start, or the node's signal could pass unseen. No sender is
  // given, so streamAdded() checks it. With no slot requested, the match lives as long as the
  // connection.
  r = sd_bus_match_signal(bus_, nullptr, nullptr, stream.c_str(),
                          "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                          &onStreamAdded, this);
  if (r < 0)
    return unexpected(std::string("cannot watch the stream: ") + std::strerror(-r));
  // A zero entry marks the stream as recorded but unannounced; start() waits until none is left,
  // and streamAdded() accepts only paths entered here.
  nodes_[stream] = 0;
  return stream;
}

Result<std::string, std::string> MutterCastSession::recordMonitor(const std::string& connector,
                                                                  CastCursor cursor) {
  return record("RecordMonitor", &connector, cursor);
}

Result<std::string, std::string> MutterCastSession::recordVirtual(CastCursor cursor) {
  return record("RecordVirtual", nullptr, cursor);
}

// Takes no lock: std::mutex is not recursive, and sd_bus_process() runs this while start() or
// callRemote() holds it. A null path or one that was not recorded here is ignored.
void MutterCastSession::streamAdded(const char* sender, const char* path, uint32_t node) {
  if (!sender || castOwner_ != sender)
    return;
  auto it = path ? nodes_.find(path) : nodes_.end();
  if (it != nodes_.end())
    it->second = node;
}

// Holds the lock for the whole wait, so nodeId() and input calls from other threads block until it
// ends. With no recorded stream it returns as soon as Start has succeeded.
Result<void, std::string> MutterCastSession::start(double timeout) {
  std::lock_guard<std::mutex> hold(lock_);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r;
  if (!remotePath_.empty())
    r = sd_bus_call_method(bus_, kRemoteDesktop, remotePath_.c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", "Start", &error, nullptr, "");
  else
    r = sd_bus_call_method(bus_, kScreenCast, castPath_.c_str(),
                           "org.gnome.Mutter.ScreenCast.Session", "Start", &error, nullptr, "");
  if (r < 0) {
    std::string text = describe("Start", error, r);
    sd_bus_error_free(&error);
    return unexpected(text);
  }
  started_ = true;
  const double deadline = monotonicSeconds() + timeout;
  auto waiting = [this] {
    for (const auto& [path, node] : nodes_)
      if (node == 0)
        return true;
    return false;
  };
  // Signals that arrived during the Start call are already queued, so the queue is processed
  // before the first wait. A positive result means there may be more; 0 means it is time to wait.
  while (waiting()) {
    r = sd_bus_process(bus_, nullptr);
    if (r < 0)
      return unexpected(std::string("the session bus broke: ") + std::strerror(-r));
    if (r > 0)
      continue;
    const double left = deadline - monotonicSeconds();
    if (left <= 0)
      return unexpected(std::string("the compositor announced no stream"));
    // The wait takes microseconds: 0.25 s left becomes 250000. Its result can be ignored, as the
    // loop checks the nodes and the deadline again.
    sd_bus_wait(bus_, uint64_t(left * 1e6));
  }
  return {};
}

uint32_t MutterCastSession::nodeId(const std::string& stream) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = nodes_.find(stream);
  return it == nodes_.end() ? 0 : it->second;
}

// types is an sd-bus signature, and the variadic arguments must match it exactly: int for b and i,
// uint32_t for u, double for d, const char* for s. Nothing checks this at compile time.
bool MutterCastSession::callRemote(const char* method, const char* types, ...) {
  std::lock_guard<std::mutex> hold(lock_);
  if (remotePath_.empty() || !started_)
    return false;
  // Signals queued meanwhile are of no use once started.
  while (sd_bus_process(bus_, nullptr) > 0) {
  }
  va_list args;
  va_start(args, types);
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, kRemoteDesktop, remotePath_.c_str(),
                                         "org.gnome.Mutter.RemoteDesktop.Session", method);
  if (r >= 0)
    r = sd_bus_message_appendv(call, types, args);
  va_end(args);
  // Waits for the reply, with 0 selecting the default timeout, so false also covers a timeout or a
  // lost connection.
  if (r >= 0)
    r = sd_bus_call(bus_, call, 0, nullptr, nullptr);
  sd_bus_message_unref(call);
  return r >= 0;
}

bool MutterCastSession::pointerMotionAbsolute(const std::string& stream, double x, double y) {
  return callRemote("NotifyPointerMotionAbsolute", "sdd", stream.c_str(), x, y);
}

bool MutterCastSession::pointerMotionRelative(double dx, double dy) {
  return callRemote("NotifyPointerMotionRelative", "dd", dx, dy);
}

bool MutterCastSession::pointerButton(int32_t evdevButton, bool pressed) {
  return callRemote("NotifyPointerButton", "ib", evdevButton, int(pressed));
}

// flags is 4 during a scroll and 5 on the call that ends it.
bool MutterCastSession::pointerAxis(double dx, double dy, bool finish) {
  // Finger-sourced (smooth) scrolling; 1 is the "finish" flag.
  const uint32_t flags = (1u << 2) | (finish ? 1u : 0u);
  return callRemote("NotifyPointerAxis", "ddu", dx, dy, flags);
}

bool MutterCastSession::pointerAxisDiscrete(uint32_t axis, int32_t steps) {
  return callRemote("NotifyPointerAxisDiscrete", "ui", axis, steps);
}

bool MutterCastSession::keysym(uint32_t keysym, bool pressed) {
  return callRemote("NotifyKeyboardKeysym", "ub", keysym, int(pressed));
}

}  // namespace tavlio
