// The compositor's own D-Bus services on a GNOME Wayland session, each object on a session-bus
// connection of its own (the compositor ends a session when the connection that made it goes):
//  - MutterDisplayConfig reads the monitors and their layout (DisplayConfig.GetCurrentState);
//  - MutterCastSession is one screen-cast session, optionally tied to a remote-desktop session
//    (which takes injected input). Streams are recorded before start(); start() waits for the
//    PipeWire node of each. Input goes to the remote-desktop session, pointer positions relative
//    to a recorded stream.
// Thread-safe: one mutex around each object's connection. Calls wait for the compositor's reply.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "platform/linux/wayland/mutter_layout.h"
#include "platform/linux/wayland/remote_input.h"

typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;

namespace tavlio {

enum class MutterService { screenCast, remoteDesktop, displayConfig };

// Whether the compositor's service has an owner on the session bus.
bool mutterServiceRunning(MutterService service);

class MutterDisplayConfig {
 public:
  // Null when the session bus cannot be reached.
  static std::unique_ptr<MutterDisplayConfig> open();
  ~MutterDisplayConfig();
  Result<MutterState, std::string> currentState();

 private:
  explicit MutterDisplayConfig(sd_bus* bus) : bus_(bus) {}
  std::mutex lock_;
  sd_bus* bus_;
};

// How a recorded stream shows the pointer.
enum class CastCursor : uint32_t { hidden = 0, embedded = 1 };

class MutterCastSession : public RemoteDesktopCalls {
 public:
  // withInput: the screen cast belongs to a new remote-desktop session.
  static Result<std::unique_ptr<MutterCastSession>, std::string> create(bool withInput);
  ~MutterCastSession() override;  // stops the session

  // A stream of one monitor; its object path.
  Result<std::string, std::string> recordMonitor(const std::string& connector, CastCursor cursor);
  // A stream of a new virtual monitor, the size its consumer asks for; its object path.
  Result<std::string, std::string> recordVirtual(CastCursor cursor);
  // Starts the session; waits (up to `timeout` seconds) for every stream's PipeWire node.
  Result<void, std::string> start(double timeout);
  // The PipeWire node of a recorded stream once started; 0 if none.
  uint32_t nodeId(const std::string& stream);

  // Input (sessions made withInput, after start). False when the compositor refused.
  bool pointerMotionAbsolute(const std::string& stream, double x, double y) override;
  bool pointerMotionRelative(double dx, double dy);
  bool pointerButton(int32_t evdevButton, bool pressed) override;
  // Smooth scrolling in the compositor's units; `finish` ends the scroll.
  bool pointerAxis(double dx, double dy, bool finish) override;
  // Wheel steps: axis 0 vertical, 1 horizontal.
  bool pointerAxisDiscrete(uint32_t axis, int32_t steps) override;
  bool keysym(uint32_t keysym, bool pressed) override;

  // The bus's callback: a stream's node was announced (under lock_, from start()). Taken only
  // from the screen-cast service's owner: another client could send the same signal.
  void streamAdded(const char* sender, const char* path, uint32_t node);

 private:
  MutterCastSession(sd_bus* bus,
                    std::string remotePath,
                    std::string castPath,
                    std::string castOwner);
  bool callRemote(const char* method, const char* types, ...);
  Result<std::string, std::string> record(const char* method,
                                          const std::string* connector,
                                          CastCursor cursor);

  std::mutex lock_;
  sd_bus* bus_;
  std::string remotePath_;  // empty without input
  std::string castPath_;
  std::string castOwner_;                  // the unique bus name of the screen-cast service
  std::map<std::string, uint32_t> nodes_;  // stream path -> node (0 until announced)
  bool started_ = false;
};

}  // namespace tavlio
