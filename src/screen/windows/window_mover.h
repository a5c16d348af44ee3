// WindowMover: moves other apps' windows for the phone. It gathers windows onto the phone's
// display (cascading them below a 25-point strip kept free at the top), lets the phone drag,
// resize and snap a window with touch, moves the window of an app opened from the phone onto
// its display, makes the phone's display the main one with curtains over the others, and puts
// windows and displays back when the phone is done. It owns what it saves; windows of this
// process are never grabbed or moved, and minimized windows are never moved.
// Threading: main thread only. The hooks are installed once, before use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/curtains.h"
#include "platform/display_layout.h"
#include "platform/displays.h"
#include "platform/window_arranger.h"
#include "platform/windows.h"

namespace tavlio {

struct WindowMoverDeps {
  std::shared_ptr<DesktopWindows> windows;
  std::shared_ptr<Displays> displays;            // the display bounds
  std::shared_ptr<DisplayLayoutControl> layout;  // may be null: the main display stays
  std::shared_ptr<Curtains> curtains;            // may be null: no curtains
};

class WindowMover : public WindowArranger {
 public:
  // The strip at the top of a display that windows never cover.
  static constexpr double kTopStrip = 25;
  static constexpr double kCascadeStep = 22;
  static constexpr double kCascadeWrap = 160;
  // A window's top-left corner plus this is what decides the display it is on.
  static constexpr double kCornerInset = 10;

  struct SavedWindow {
    WindowID window = 0;
    Point position;
    Size size;
    bool operator==(const SavedWindow&) const = default;
  };
  struct Grab {
    WindowID window = 0;
    Point position;
    Size size;
    Rect display;
  };

  explicit WindowMover(WindowMoverDeps deps) : deps_(std::move(deps)) {}

  // WindowArranger (the onlyThisScreen mode): all apps, saving.
  void makeMainDisplay(uint32_t displayID) override;
  void gatherWindows(uint32_t displayID) override { gatherWindows(displayID, std::nullopt, true); }
  void showCurtains(uint32_t displayID) override;
  void removeCurtains() override;
  void restoreOrigins() override;
  // Puts every saved window back, the last saved first, so a window saved twice ends in the
  // frame it had before it was first moved.
  void restoreWindows() override;

  // Moves the windows of one app (or all apps) that are not on the display onto it.
  void gatherWindows(uint32_t displayID, std::optional<int32_t> pid, bool save);
  // Grabs the window at a point of the display for moveGrabbed; false when there is none, it
  // cannot be read, or it is this process's own.
  bool grabWindow(uint32_t displayID, Point point);
  // The same at a point given as fractions (0 to 1) of the display's width and height.
  bool grabWindowAt(uint32_t displayID, double x, double y);
  // dx and dy are fractions of the grab's display; scale resizes about the window's centre.
  // Every move is relative to the frame at the grab.
  void moveGrabbed(double dx, double dy, double scale);
  // Snaps the grabbed window (see snapWindow) and lets it go.
  void releaseGrab(const std::string& snap);
  // "left", "right", "full" and "center" on the display's bounds R; anything else does nothing.
  void snapWindow(WindowID window, const std::string& snap, Rect bounds);
  // Snaps the frontmost app's focused window on the display; "none" centres it.
  void arrangeFrontWindow(const std::string& snap, uint32_t displayID);
  bool hasWindowOnDisplay(int32_t pid, uint32_t displayID);
  // Moves the app's focused window, centred, onto the display (saving its frame); false when
  // nothing was moved.
  bool moveAppWindow(int32_t pid, uint32_t displayID);

  // The curtain buttons.
  void useHere();
  void showPhoneScreen();
  std::function<void()> onUseHere;
  std::function<void()> onShowPhoneScreen;

  const std::vector<SavedWindow>& saved() const { return saved_; }
  const std::optional<Grab>& grab() const { return grab_; }
  bool hasSavedLayout() const { return savedLayout_.has_value(); }

 private:
  bool onDisplay(Point position, const Rect& bounds) const;
  bool isOwn(WindowID window);
  void setFrame(WindowID window, Point position, Size size);

  WindowMoverDeps deps_;
  std::vector<SavedWindow> saved_;
  std::optional<DisplayLayout> savedLayout_;
  std::optional<Grab> grab_;
};

}  // namespace tavlio
