#include "platform/linux/windows/ewmh.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace tavlio {

namespace {

// Properties larger than this (in 32-bit items) are cut: icons stay below 4 MB.
constexpr long kMaxItems = 1 << 20;

}  // namespace

EwmhAtoms::EwmhAtoms(Display* display) {
  const char* names[] = {"_NET_CLIENT_LIST",
                         "_NET_CLIENT_LIST_STACKING",
                         "_NET_ACTIVE_WINDOW",
                         "_NET_SUPPORTED",
                         "_NET_WM_PID",
                         "_NET_WM_WINDOW_TYPE",
                         "_NET_WM_WINDOW_TYPE_NORMAL",
                         "_NET_WM_STATE",
                         "_NET_WM_STATE_HIDDEN",
                         "_NET_WM_STATE_SKIP_TASKBAR",
                         "_NET_WM_STATE_MAXIMIZED_VERT",
                         "_NET_WM_STATE_MAXIMIZED_HORZ",
                         "_NET_FRAME_EXTENTS",
                         "_NET_MOVERESIZE_WINDOW",
                         "_NET_CLOSE_WINDOW",
                         "WM_CHANGE_STATE",
                         "WM_STATE",
                         "WM_PROTOCOLS",
                         "WM_DELETE_WINDOW",
                         "_GTK_APPLICATION_ID",
                         "_NET_WM_ICON",
                         "_NET_WM_NAME",
                         "UTF8_STRING"};
  Atom* fields[] = {&clientList,
                    &clientListStacking,
                    &activeWindow,
                    &supported,
                    &wmPid,
                    &windowType,
                    &typeNormal,
                    &state,
                    &stateHidden,
                    &stateSkipTaskbar,
                    &stateMaximizedVert,
                    &stateMaximizedHorz,
                    &frameExtents,
                    &moveResize,
                    &closeWindow,
                    &wmChangeState,
                    &wmState,
                    &wmProtocols,
                    &wmDeleteWindow,
                    &gtkApplicationID,
                    &wmIcon,
                    &wmName,
                    &utf8String};
  constexpr int n = sizeof(names) / sizeof(names[0]);
  static_assert(n == sizeof(fields) / sizeof(fields[0]));
  Atom atoms[n];
  XInternAtoms(display, const_cast<char**>(names), n, False, atoms);
  for (int i = 0; i < n; ++i)
    *fields[i] = atoms[i];
}

std::vector<unsigned long> cardinals(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, property, 0, kMaxItems, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success)
    return out;
  if (data && format == 32) {
    // Xlib hands 32-bit items over as longs.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data)
    XFree(data);
  return out;
}

std::optional<std::string> text(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<std::string> out;
  if (data && format == 8) {
    out = std::string(reinterpret_cast<char*>(data), count);
    while (!out->empty() && out->back() == '\0')
      out->pop_back();
  }
  if (data)
    XFree(data);
  return out;
}

bool wmSupports(Display* display, const EwmhAtoms& atoms, Atom atom) {
  const auto list = cardinals(display, DefaultRootWindow(display), atoms.supported);
  return std::find(list.begin(), list.end(), atom) != list.end();
}

void sendRootMessage(Display* display,
                     Window window,
                     Atom type,
                     long l0,
                     long l1,
                     long l2,
                     long l3,
                     long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace tavlio
