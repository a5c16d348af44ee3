// A plain-coloured window on a test X server, for pictures with known content.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <string>

namespace tavlio {

class XTestWindow {
 public:
  XTestWindow(const std::string& display, int x, int y, int w, int h, unsigned long rgb)
      : display_(XOpenDisplay(display.c_str())) {
    if (!display_)
      return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // no window manager moves it
    attrs.background_pixel = rgb;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, unsigned(w), unsigned(h),
                            0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~XTestWindow() {
    if (display_)
      XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void setColour(unsigned long rgb) {
    XSetWindowBackground(display_, window_, rgb);
    XClearWindow(display_, window_);
    XSync(display_, False);
  }
  // Moves the pointer as a device does (XTest), which the capture hears as motion.
  void movePointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }
  void warpPointer(int x, int y) {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_ = 0;
};

}  // namespace tavlio
