// The desktop's running apps and their windows, as the window mover and the app list need them:
// the processes that own normal windows, each window's frame and state, moving, resizing,
// raising, closing and minimizing, the window at a point, the frontmost app, and notifications
// when apps are activated, launched or end.
// Threading: main thread only; watch events are delivered there too. Window identifiers are the
// platform's handles; a window that has gone makes every read fail and every write do nothing.
// Frames are the window's outer frame (decorations included) in global points.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/geometry.h"

namespace tavlio {

using WindowID = uint64_t;

// What names an app on this desktop, in the order its desktop entry is looked up by.
struct AppHints {
  std::string applicationID;  // the toolkit's application id (GTK), empty when unset
  std::string wmInstance;     // the window class's instance part
  std::string wmClass;        // the window class's class part
  std::string executable;     // the process's executable file name (no folder)
  bool operator==(const AppHints&) const = default;
};

// An app: a process that owns at least one normal window.
struct RunningApp {
  int32_t pid = 0;
  AppHints hints;
  std::string title;  // a window title, for an app without a desktop entry
  bool operator==(const RunningApp&) const = default;
};

// Straight-alpha RGBA pixels, row after row without padding.
struct IconPixels {
  int width = 0;
  int height = 0;
  Bytes rgba;
};

enum class AppEventKind { activated, launched, terminated };
struct AppEvent {
  AppEventKind kind = AppEventKind::activated;
  int32_t pid = 0;
  bool operator==(const AppEvent&) const = default;
};

// Ends a watch when destroyed.
class AppWatchHandle {
 public:
  virtual ~AppWatchHandle() = default;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;

  // This process, whose windows are never grabbed or moved.
  virtual int32_t ownPid() = 0;
  // The apps, one row per process, in the order their first windows were mapped.
  virtual std::vector<RunningApp> runningApps() = 0;
  // The app's normal windows (skip-taskbar and non-normal windows are not counted), front-most
  // last. Empty when the app is gone or the list cannot be read.
  virtual std::vector<WindowID> windows(int32_t pid) = 0;
  // The process owning a window, if known.
  virtual std::optional<int32_t> windowPid(WindowID window) = 0;
  // Hidden (iconified) windows are minimized; nullopt when the state cannot be read.
  virtual std::optional<bool> isMinimized(WindowID window) = 0;
  virtual std::optional<Rect> frame(WindowID window) = 0;
  // Moves the outer frame's top-left corner / sets the outer frame's size. False on failure.
  virtual bool setPosition(WindowID window, Point position) = 0;
  virtual bool setSize(WindowID window, Size size) = 0;
  // Raises and activates the window (un-minimizing it).
  virtual bool raise(WindowID window) = 0;
  virtual bool close(WindowID window) = 0;
  virtual bool minimize(WindowID window) = 0;
  // The topmost mapped normal window whose frame holds the point.
  virtual std::optional<WindowID> windowAt(Point point) = 0;
  // The process of the active window, if any.
  virtual std::optional<int32_t> frontmostApp() = 0;
  // The app's focused window: the active window when the app is frontmost, else its front-most
  // normal window.
  virtual std::optional<WindowID> focusedWindow(int32_t pid) = 0;
  // Brings the app forward: raises and activates its windows, un-minimizing them, the front-most
  // last. False when the app owns no window.
  virtual bool activateApp(int32_t pid) = 0;
  // The largest icon the app's windows publish, if any.
  virtual std::optional<IconPixels> windowIcon(int32_t pid) = 0;
  // Calls `onEvent` on the main thread whenever an app is activated, launched or ends, until the
  // handle is destroyed. Null when the desktop cannot tell.
  virtual std::unique_ptr<AppWatchHandle> watchApps(std::function<void(AppEvent)> onEvent) = 0;
};

}  // namespace tavlio
