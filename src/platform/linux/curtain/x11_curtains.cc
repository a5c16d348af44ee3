/*
 * Covers outputs with black windows that carry a label, two buttons and a hint, and turns clicks
 * and Return into the caller's actions. A watcher on the connection's descriptor posts `wake` to
 * the main queue; readEvents() then empties Xlib's queue while handle() updates the button state
 * and collects actions, which run afterwards. rebuild() replaces all windows, both on show() and
 * when RandR reports a change. The state has no lock, so the public methods have to run where
 * `wake` runs.
 */
#include "platform/linux/curtain/x11_curtains.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "platform/linux/curtain/curtain_layout.h"
#include "platform/linux/x11/fd_wakeup.h"
#include "platform/linux/x11/randr_displays.h"
#include "platform/linux/x11/randr_outputs.h"
#include "platform/linux/x11/x_connection.h"

namespace tavlio {
namespace {

constexpr double kButtonRadius = 8;

// The values are stored in `hover` and `pressed`, where kNone matches neither button.
enum Button { kNone = -1, kShowPhoneScreen = 0, kUseHere = 1 };

struct Colour {
  double r, g, b, a;
};

// The first button is the default one (it answers Return): blue; the other is a light grey
// wash. Hovered lighter, pressed darker.
Colour buttonColour(int button, bool hover, bool pressed) {
  if (button == kShowPhoneScreen) {
    if (pressed)
      return {0.13, 0.33, 0.78, 1};
    return hover ? Colour{0.29, 0.56, 1.0, 1} : Colour{0.2, 0.47, 0.96, 1};
  }
  if (pressed)
    return {1, 1, 1, 0.1};
  return {1, 1, 1, hover ? 0.3 : 0.2};
}

// The caller owns the returned layout and releases it with g_object_unref().
PangoLayout* textLayout(cairo_t* cr, const char* text, int pixels, bool medium) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "Sans");
  pango_font_description_set_weight(font, medium ? PANGO_WEIGHT_MEDIUM : PANGO_WEIGHT_NORMAL);
  // An absolute size is independent of the font resolution, so 15 means 15 device units and the
  // measured sizes fit the fixed layout.
  pango_font_description_set_absolute_size(font, pixels * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text, -1);
  return layout;
}

Size pixelSize(PangoLayout* layout) {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return {double(w), double(h)};
}

struct Fonts {
  static constexpr int kLabel = 15, kButton = 13, kHint = 11;
};

// Draws four corner arcs, from the top right clockwise; cairo joins them with straight edges. The
// new sub-path keeps a line from the previous current point out of the shape.
void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  double x = r.x, y = r.y, w = r.width, h = r.height;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// `at` is the top-left corner of the text, not its baseline.
void drawText(cairo_t* cr, PangoLayout* layout, Point at, Colour c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_move_to(cr, at.x, at.y);
  pango_cairo_show_layout(cr, layout);
}

// `frame` is in root window coordinates, while `layout` and hit() use the window's own.
struct CurtainWindow {
  Window window = 0;
  Rect frame;
  CurtainLayout layout;
  cairo_surface_t* surface = nullptr;
  int hover = kNone;
  int pressed = kNone;

  int hit(double x, double y) const {
    if (layout.showPhoneScreen.contains({x, y}))
      return kShowPhoneScreen;
    if (layout.useHere.contains({x, y}))
      return kUseHere;
    return kNone;
  }
};

}  // namespace

struct X11Curtains::Impl {
  std::shared_ptr<SerialQueue> mainQueue;
  std::string displayName;
  CurtainTexts texts;
  Display* display = nullptr;
  bool hasRandr = false;
  int randrEventBase = 0;
  std::unique_ptr<FdWakeup> wakeup;
  std::function<void()> wake;  // posted by the wakeup: reads what arrived
  CurtainTextSizes textSizes;
  std::vector<CurtainWindow> windows;
  // rebuild() creates windows only while this is set, so a rebuild that runs after hide() brings
  // nothing back.
  bool shown = false;
  // The RandR output to leave uncovered, or kRootDisplayID when the whole screen is the one to
  // keep.
  uint32_t keep = 0;
  CurtainActions actions;

  ~Impl() {
    // Surfaces and windows have to go before the connection they were made on.
    destroyWindows();
    disconnect();
  }

  // Keeps a live connection and replaces a broken one. rebuild() destroys the windows before
  // calling this, so no surface is left from the old connection.
  bool connect() {
    if (display && !xConnectionBroken(display))
      return true;
    disconnect();
    display = openXConnection(displayName);
    if (!display)
      return false;
    int errorBase = 0;
    // The event base means something only when this is true; handle() checks it first.
    hasRandr = hasRandr12(display) && XRRQueryExtension(display, &randrEventBase, &errorBase);
    if (hasRandr) {
      XRRSelectInput(display, DefaultRootWindow(display),
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    measureTexts();
    XFlush(display);
    if (wake)
      wakeup = std::make_unique<FdWakeup>(ConnectionNumber(display), mainQueue, wake);
    return true;
  }

  void disconnect() {
    // Stopped before the connection closes, so the watcher isn't left on a closed descriptor.
    if (wakeup)
      wakeup->stop();
    wakeup.reset();
    if (display)
      closeXConnection(display);
    display = nullptr;
  }

  // Text can be measured before any window exists, so a one-pixel image surface serves as the
  // drawing target.
  void measureTexts() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    auto measure = [cr](const char* text, int pixels, bool medium) {
      PangoLayout* l = textLayout(cr, text, pixels, medium);
      Size size = pixelSize(l);
      g_object_unref(l);
      return size;
    };
    textSizes.label = measure(texts.label, Fonts::kLabel, true);
    textSizes.showPhoneScreen = measure(texts.showPhoneScreen, Fonts::kButton, true);
    textSizes.useHere = measure(texts.useHere, Fonts::kButton, true);
    textSizes.hint = measure(texts.shortcutHint, Fonts::kHint, false);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }

  // The frames to cover: every active output but the kept one, or the root window.
  std::vector<Rect> coveredFrames() {
    std::vector<Rect> out;
    if (hasRandr) {
      if (auto snap = readRandr(display)) {
        bool any = false;
        for (const RandrOutput& o : snap->outputs) {
          if (!o.active())
            continue;
          // Set before the kept output is ruled out: if that is the only active one, the list is
          // empty and nothing is covered. Without this the fallback below would cover the whole
          // screen.
          any = true;
          if (uint32_t(o.id) != keep && !o.bounds.isEmpty())
            out.push_back(o.bounds);
        }
        if (any)
          return out;
      }
    }
    // Reached without RandR, or when it reports no active output.
    if (keep != RandrDisplays::kRootDisplayID) {
      Screen* screen = DefaultScreenOfDisplay(display);
      out.push_back({0, 0, double(WidthOfScreen(screen)), double(HeightOfScreen(screen))});
    }
    return out;
  }

  // Nothing is drawn here beyond the black background; the first Expose event brings the label and
  // the buttons.
  void createWindow(const Rect& frame) {
    CurtainWindow c;
    c.frame = frame;
    c.layout = layoutCurtain({frame.width, frame.height}, textSizes);
    XSetWindowAttributes attributes{};
    // Keeps the window manager from placing or decorating the window. It won't manage the focus
    // either, so handle() sets that itself.
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | KeyPressMask | VisibilityChangeMask;
    c.window =
        XCreateWindow(display, DefaultRootWindow(display), int(frame.x), int(frame.y),
                      unsigned(frame.width), unsigned(frame.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    if (!c.window)
      return;
    XClassHint hint{const_cast<char*>("tavlio-curtain"), const_cast<char*>("Tavlio")};
    XSetClassHint(display, c.window, &hint);
    XStoreName(display, c.window, texts.label);
    // A long, because Xlib reads 32-bit property items as longs.
    long pid = getpid();
    XChangeProperty(display, c.window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    c.surface = cairo_xlib_surface_create(display, c.window, DefaultVisual(display, 0),
                                          int(frame.width), int(frame.height));
    XMapRaised(display, c.window);
    windows.push_back(c);
  }

  // Each surface is released before its window. On a broken connection only the surfaces are left
  // to free.
  void destroyWindows() {
    for (CurtainWindow& c : windows) {
      if (c.surface)
        cairo_surface_destroy(c.surface);
      if (display && !xConnectionBroken(display))
        XDestroyWindow(display, c.window);
    }
    windows.clear();
    if (display)
      XFlush(display);
  }

  // Starts from nothing each time, so a changed output setup needs no comparison with the old one.
  // When hidden or unable to connect, it leaves no curtains.
  void rebuild() {
    destroyWindows();
    if (!shown || !connect())
      return;
    for (const Rect& frame : coveredFrames())
      createWindow(frame);
    XFlush(display);
  }

  // Repaints the whole window from the current hover and pressed state, so callers change that
  // state first.
  void draw(CurtainWindow& c) {
    if (!c.surface)
      return;
    cairo_t* cr = cairo_create(c.surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    const CurtainLayout& l = c.layout;
    PangoLayout* label = textLayout(cr, texts.label, Fonts::kLabel, true);
    drawText(cr, label, {l.label.x, l.label.y}, {1, 1, 1, 0.4});
    g_object_unref(label);
    const std::pair<int, const Rect*> buttons[] = {{kShowPhoneScreen, &l.showPhoneScreen},
                                                   {kUseHere, &l.useHere}};
    for (auto [button, rect] : buttons) {
      Colour fill = buttonColour(button, c.hover == button, c.pressed == button);
      cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
      roundedRect(cr, *rect, kButtonRadius);
      cairo_fill(cr);
      const char* text = button == kShowPhoneScreen ? texts.showPhoneScreen : texts.useHere;
      PangoLayout* layout = textLayout(cr, text, Fonts::kButton, true);
      Size size = pixelSize(layout);
      // Centres the text: 100 by 16 in a button of 136 by 32 starts 18 to the right and 8 down.
      drawText(
          cr, layout,
          {rect->x + (rect->width - size.width) / 2, rect->y + (rect->height - size.height) / 2},
          {1, 1, 1, 0.95});
      g_object_unref(layout);
    }
    PangoLayout* hint = textLayout(cr, texts.shortcutHint, Fonts::kHint, false);
    drawText(cr, hint, {l.hint.x, l.hint.y}, {1, 1, 1, 0.25});
    g_object_unref(hint);
    cairo_destroy(cr);
    // Hands the finished drawing to Xlib; readEvents() flushes it to the server after the last
    // event.
    cairo_surface_flush(c.surface);
  }

  // The pointer is good until `windows` changes, which is one reason why rebuilds wait until the
  // events are read.
  CurtainWindow* find(Window w) {
    for (CurtainWindow& c : windows) {
      if (c.window == w)
        return &c;
    }
    return nullptr;
  }

  // Handles one event; an action it triggers is added to `calls`, run once the events are read.
  void handle(XEvent& e, std::vector<std::function<void()>>& calls) {
    if (hasRandr &&
        (e.type == randrEventBase + RRScreenChangeNotify || e.type == randrEventBase + RRNotify)) {
      // Updates the screen size Xlib keeps, which coveredFrames() reads in its fallback.
      XRRUpdateConfiguration(&e);
      if (shown)
        calls.push_back([this] { rebuild(); });  // once the queue of events is read
      return;
    }
    CurtainWindow* c = find(e.xany.window);
    // Events of windows destroyed by an earlier rebuild may still arrive; they end here.
    if (!c)
      return;
    switch (e.type) {
      case Expose:
        // Expose events come in series, and the last has count 0, so one repaint serves them all.
        if (e.xexpose.count == 0)
          draw(*c);
        break;
      case VisibilityNotify:
        // Something was put on top, so the curtain goes back above it.
        if (e.xvisibility.state != VisibilityUnobscured)
          XRaiseWindow(display, c->window);
        break;
      case EnterNotify:
        // Return reaches the curtain only while it has the keyboard focus.
        XSetInputFocus(display, c->window, RevertToPointerRoot, CurrentTime);
        break;
      case LeaveNotify:
        c->hover = kNone;
        // Dropping the press too means that a release after the pointer has left triggers nothing.
        c->pressed = kNone;
        draw(*c);
        break;
      case MotionNotify: {
        int h = c->hit(e.xmotion.x, e.xmotion.y);
        // Motion events are frequent, so only a change of button causes a repaint.
        if (h != c->hover) {
          c->hover = h;
          draw(*c);
        }
        break;
      }
      case ButtonPress:
        if (e.xbutton.button != Button1)
          break;
        XSetInputFocus(display, c->window, RevertToPointerRoot, CurrentTime);
        c->pressed = c->hit(e.xbutton.x, e.xbutton.y);
        draw(*c);
        break;
      case ButtonRelease: {
        if (e.xbutton.button != Button1)
          break;
        int h = c->hit(e.xbutton.x, e.xbutton.y);
        // An action needs press and release on the same button, so sliding off cancels it. The
        // list gets a copy, which survives hide() clearing `actions` while the action runs.
        if (h != kNone && h == c->pressed)
          calls.push_back(h == kShowPhoneScreen ? actions.showPhoneScreen : actions.useHere);
        c->pressed = kNone;
        c->hover = h;
        draw(*c);
        break;
      }
      case KeyPress: {
        // Index 0 gives the key without modifiers, so Shift+Return counts as well.
        KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter)
          calls.push_back(actions.showPhoneScreen);
        break;
      }
      default:
        break;
    }
  }

  // Reads every event that has arrived. The actions run last: they may hide the curtains.
  std::vector<std::function<void()>> readEvents() {
    std::vector<std::function<void()>> calls;
    if (!display)
      return calls;
    // The windows can't be destroyed over a dead connection, so just the surfaces are freed. The
    // next show() connects again.
    if (xConnectionBroken(display)) {
      for (CurtainWindow& c : windows) {
        if (c.surface)
          cairo_surface_destroy(c.surface);
      }
      windows.clear();
      disconnect();
      return calls;
    }
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      handle(e, calls);
    }
    XFlush(display);
    return calls;
  }
};

std::shared_ptr<X11Curtains> X11Curtains::create(std::shared_ptr<SerialQueue> mainQueue,
                                                 const std::string& displayName,
                                                 CurtainTexts texts) {
  auto impl = std::make_unique<Impl>();
  impl->mainQueue = std::move(mainQueue);
  impl->displayName = displayName;
  impl->texts = texts;
  Impl* raw = impl.get();
  auto curtains = std::shared_ptr<X11Curtains>(new X11Curtains(std::move(impl)));
  std::weak_ptr<X11Curtains> weak = curtains;
  // The closure is stored inside the object it reaches, so a strong pointer would keep that alive
  // for good. A wakeup that arrives after destruction finds nothing and returns.
  raw->wake = [weak] {
    auto self = weak.lock();
    if (!self)
      return;
    auto calls = self->impl_->readEvents();
    for (auto& call : calls) {
      // An action the caller left unset is skipped.
      if (call)
        call();
    }
    // What the calls asked of the server may have brought events into Xlib's queue, where the
    // descriptor's wakeup does not see them.
    if (!calls.empty()) {
      if (auto again = weak.lock())
        again->impl_->mainQueue->async(again->impl_->wake);
    }
  };
  // Comes after `wake` is set, because connect() creates the watcher only when there is something
  // to post.
  if (!raw->connect())
    return nullptr;
  return curtains;
}

X11Curtains::X11Curtains(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Curtains::~X11Curtains() = default;

// The state is stored first, because rebuild() reads `shown` and `keep`. Calling this while
// curtains are up replaces them.
void X11Curtains::show(uint32_t keepDisplayID, CurtainActions actions) {
  impl_->shown = true;
  impl_->keep = keepDisplayID;
  impl_->actions = std::move(actions);
  impl_->rebuild();
  // Reading the outputs went to the server and back: events may wait in Xlib's queue.
  impl_->mainQueue->async(impl_->wake);
}

// The connection stays open for the next show().
void X11Curtains::hide() {
  impl_->shown = false;
  impl_->actions = {};
  impl_->destroyWindows();
}

size_t X11Curtains::count() const {
  return impl_->windows.size();
}

std::vector<X11Curtains::Placement> X11Curtains::placements() const {
  std::vector<Placement> out;
  for (const CurtainWindow& c : impl_->windows) {
    // Moves a rectangle from window to root coordinates: x = 378 on a frame at 1920 becomes 2298.
    auto global = [&c](Rect r) {
      return Rect{r.x + c.frame.x, r.y + c.frame.y, r.width, r.height};
    };
    out.push_back({c.frame, global(c.layout.label), global(c.layout.showPhoneScreen),
                   global(c.layout.useHere), global(c.layout.hint)});
  }
  return out;
}

std::shared_ptr<Curtains> makeX11Curtains(std::shared_ptr<SerialQueue> mainQueue,
                                          const std::string& displayName) {
  return X11Curtains::create(std::move(mainQueue), displayName);
}

}  // namespace tavlio
