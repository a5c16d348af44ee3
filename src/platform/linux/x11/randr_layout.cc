/*
 * Works out the screen size that a set of CRTC changes needs, then makes the changes and the
 * resizing under one server grab. The new layout is checked against the known modes and the
 * server's size limits first, so failing there returns false with nothing changed. Once the grab
 * has begun there is no rollback: a refused change makes the result false, but the others stay in
 * force.
 */
#include "randr_layout.h"

#include <algorithm>
#include <map>

#include "x_error_trap.h"

namespace tavlio {

namespace {

// Example: a width of 1920 pixels gives 508 mm.
void setScreenSize(Display* display, int w, int h) {
  // Millimetres at 96 dots per inch.
  XRRSetScreenSize(display, DefaultRootWindow(display), w, h, std::max(1, int(w * 25.4 / 96)),
                   std::max(1, int(h * 25.4 / 96)));
}

}  // namespace

// Asks the server, because the size Xlib keeps for DisplayWidth() can lag behind a RandR resize.
void rootSize(Display* display, int* width, int* height) {
  Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth;
  XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &w, &h, &border, &depth);
  *width = int(w);
  *height = int(h);
}

bool applyCrtcChanges(Display* display,
                      const std::vector<CrtcChange>& changes,
                      int minimumWidth,
                      int minimumHeight,
                      RROutput primary) {
  auto snap = readRandr(display);
  if (!snap)
    return false;
  // The layout after the change: every CRTC's rectangle.
  std::map<RRCrtc, Rect> after;
  for (const auto& c : snap->crtcs)
    if (c.mode)
      after[c.id] = c.bounds;
  for (const auto& ch : changes) {
    if (!ch.mode) {
      after.erase(ch.crtc);
      continue;
    }
    const XRRModeInfo* m = snap->mode(ch.mode);
    if (!m)
      return false;
    // A quarter turn swaps the sides: a 1920x1080 mode then covers 1080x1920.
    const bool sideways = ch.rotation & (RR_Rotate_90 | RR_Rotate_270);
    after[ch.crtc] = Rect{double(ch.x), double(ch.y), double(sideways ? m->height : m->width),
                          double(sideways ? m->width : m->height)};
  }
  int needW = minimumWidth, needH = minimumHeight;
  for (const auto& [id, r] : after) {
    needW = std::max(needW, int(r.maxX()));
    needH = std::max(needH, int(r.maxY()));
  }
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  XRRGetScreenSizeRange(display, DefaultRootWindow(display), &minW, &minH, &maxW, &maxH);
  if (needW > maxW || needH > maxH)
    return false;
  needW = std::max(needW, minW);
  needH = std::max(needH, minH);

  XErrorTrap trap(display);
  XGrabServer(display);
  int curW = 0, curH = 0;
  rootSize(display, &curW, &curH);
  // A CRTC must lie inside the screen at every step, so the screen takes the larger of old and new
  // on each axis now and is cut to size only after the CRTCs have moved.
  if (needW > curW || needH > curH)
    setScreenSize(display, std::max(needW, curW), std::max(needH, curH));
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  bool accepted = res != nullptr;
  for (const auto& ch : changes) {
    if (!res)
      break;
    std::vector<RROutput> outputs = ch.outputs;
    const Status s =
        XRRSetCrtcConfig(display, res, ch.crtc, CurrentTime, ch.x, ch.y, ch.mode, ch.rotation,
                         ch.mode ? outputs.data() : nullptr, ch.mode ? int(outputs.size()) : 0);
    accepted = accepted && s == RRSetConfigSuccess;
  }
  if (res)
    XRRFreeScreenResources(res);
  if (primary != None)
    XRRSetOutputPrimary(display, DefaultRootWindow(display), primary);
  rootSize(display, &curW, &curH);
  if (needW != curW || needH != curH)
    setScreenSize(display, needW, needH);
  // Nothing may return between the grab and this call, as other clients are held up until then.
  XUngrabServer(display);
  return trap.ok() && accepted;
}

}  // namespace tavlio
