// SimWindows: DesktopWindows in memory. Knobs: the apps and the window list (in stacking order,
// the last one on top), the active window, windows whose frame or state cannot be read or whose
// frame cannot be set, window icons. Records every change as a line ("setSize 3 390x819",
// "setPosition 3 0,25", "raise 3", ...) and delivers app events to the watches on emit().
// Single-threaded (test thread).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace tavlio {

class SimWindows : public DesktopWindows {
 public:
  struct Window {
    WindowID id = 0;
    int32_t pid = 0;
    Rect frame;
    bool minimized = false;
    bool unreadableFrame = false;  // frame() fails
    bool unreadableState = false;  // isMinimized() fails
    bool fixed = false;            // setPosition and setSize fail
  };
  struct App {
    RunningApp app;
    std::optional<IconPixels> icon;
  };

  int32_t ownPid() override { return self; }
  std::vector<RunningApp> runningApps() override;
  std::vector<WindowID> windows(int32_t pid) override;
  std::optional<int32_t> windowPid(WindowID window) override;
  std::optional<bool> isMinimized(WindowID window) override;
  std::optional<Rect> frame(WindowID window) override;
  bool setPosition(WindowID window, Point position) override;
  bool setSize(WindowID window, Size size) override;
  bool raise(WindowID window) override;
  bool close(WindowID window) override;
  bool minimize(WindowID window) override;
  std::optional<WindowID> windowAt(Point point) override;
  std::optional<int32_t> frontmostApp() override;
  std::optional<WindowID> focusedWindow(int32_t pid) override;
  bool activateApp(int32_t pid) override;
  std::optional<IconPixels> windowIcon(int32_t pid) override;
  std::unique_ptr<AppWatchHandle> watchApps(std::function<void(AppEvent)> onEvent) override;

  // Knobs.
  // Adds an app (once per pid) and a window of it on top of the others; returns the window.
  WindowID addWindow(int32_t pid, Rect frame, AppHints hints = {});
  Window* window(WindowID id);
  // Delivers an event to every live watch.
  void emit(AppEvent event);
  size_t liveWatches() const;

  int32_t self = 1;
  std::vector<App> apps;
  std::vector<Window> stack;       // bottom first
  std::optional<WindowID> active;  // the active window; its app is frontmost
  bool canWatch = true;            // false: watchApps() gives null
  std::vector<std::string> calls;  // every change, in order

 private:
  struct Watch;
  WindowID nextID_ = 1;
  std::vector<std::weak_ptr<std::function<void(AppEvent)>>> watches_;
};

}  // namespace tavlio
