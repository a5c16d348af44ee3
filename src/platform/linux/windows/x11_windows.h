// DesktopWindows on X11 through EWMH and ICCCM, as window managers implement them: the apps are
// the processes owning the managed windows of _NET_CLIENT_LIST (by _NET_WM_PID, else by the
// XRes client-id query); only normal windows count (_NET_WM_WINDOW_TYPE normal, or unset
// without WM_TRANSIENT_FOR) and skip-taskbar windows are left out; a hidden window
// (_NET_WM_STATE_HIDDEN or the ICCCM iconic state) is minimized. Frames include
// _NET_FRAME_EXTENTS. Moves and resizes go through _NET_MOVERESIZE_WINDOW (configure requests
// when the window manager lacks it), activation through _NET_ACTIVE_WINDOW from a pager
// (source 2), closing through _NET_CLOSE_WINDOW (else WM_DELETE_WINDOW), minimizing through
// WM_CHANGE_STATE. The app watch follows _NET_CLIENT_LIST and _NET_ACTIVE_WINDOW on a
// connection of its own, woken by its descriptor.
// Threading: main queue only; the connections never end the process (x_connection.h) and are
// opened again when they break.
#pragma once

typedef struct _XDisplay Display;  // from <X11/Xlib.h>, kept out of users

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "platform/windows.h"

namespace tavlio {

struct EwmhAtoms;
class FdWakeup;

class X11Windows : public DesktopWindows, public std::enable_shared_from_this<X11Windows> {
 public:
  // Null when the display cannot be opened.
  static std::shared_ptr<X11Windows> open(std::shared_ptr<SerialQueue> mainQueue,
                                          const std::string& displayName = {});
  ~X11Windows() override;

  int32_t ownPid() override;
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

 private:
  X11Windows(std::shared_ptr<SerialQueue> mainQueue, std::string displayName, Display* display);
  struct Watch;
  Display* connection();
  // Managed windows, bottom of the stack first.
  std::vector<unsigned long> stacking();
  bool isNormal(unsigned long window);
  bool isManaged(unsigned long window);
  std::optional<int32_t> pidOf(unsigned long window);
  // left, right, top, bottom
  std::vector<unsigned long> extents(unsigned long window);
  bool moveResize(unsigned long window,
                  std::optional<Point> clientPos,
                  std::optional<Size> clientSize);
  void activate(unsigned long window);
  // A maximized window is made an ordinary one before it is moved or resized (waiting up to
  // 0.25 s for the window manager), so that it takes the frame asked for.
  void unmaximize(unsigned long window);
  // The watch: its connection, the pids and active window last seen, the events since.
  void startWatching();
  void stopWatching();
  void readWatchEvents();
  std::set<int32_t> appPids();
  void deliver(AppEvent event);

  std::shared_ptr<SerialQueue> mainQueue_;
  std::string displayName_;
  Display* display_;
  std::unique_ptr<EwmhAtoms> atoms_;
  Display* events_ = nullptr;
  std::unique_ptr<FdWakeup> wakeup_;
  std::vector<std::weak_ptr<std::function<void(AppEvent)>>> watchers_;
  std::set<int32_t> lastPids_;
  std::optional<int32_t> lastActive_;
};

}  // namespace tavlio
