/*
 * Answers which element has the focus, which lies under a point and which process owns the active
 * window, by querying other programs over AT-SPI. A query first passes ensureInit(), which
 * connects libatspi and takes in waiting bus signals, then walks the tree from the desktop's
 * applications to their windows and on to the elements inside. Failed calls become empty results,
 * so an application that quits midway simply drops out. Elements found are handed out as
 * AtspiElement, which keeps its own reference and converts the bus's screen pixels to points with
 * the scale it was given.
 */
#include "platform/linux/atspi/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <vector>

#include "platform/linux/atspi/atspi_key_binding.h"
#include "platform/linux/atspi/atspi_roles.h"
#include "platform/linux/bus/session_bus.h"

namespace tavlio {
namespace {

// Bounds the climb in window(), the descent in findFocused() and the steps of elementAt(), so a
// tree that loops back on itself cannot hang the caller.
constexpr int kMaxDepth = 64;
constexpr int kMaxVisited = 2000;  // bound on one focus search
constexpr int kBusTimeoutMs = 500;
constexpr int kMaxPendingSignals = 1000;

// Owns one reference to an AtspiAccessible.
struct Ref {
  // The pointer constructor adopts a reference the caller already owns, as libatspi's getters
  // return it, and adds none. Copying adds one. A borrowed pointer must therefore go through
  // g_object_ref first, as findFocused() does with its root.
  AtspiAccessible* p = nullptr;
  Ref() = default;
  explicit Ref(AtspiAccessible* a) : p(a) {}
  Ref(const Ref& o) : p(o.p ? static_cast<AtspiAccessible*>(g_object_ref(o.p)) : nullptr) {}
  // Taking the argument by value makes the copy before the swap, so self-assignment works and the
  // old reference is released when `o` goes out of scope.
  Ref& operator=(Ref o) {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p)
      g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

// Resets the pointer as well as freeing it, because GLib expects a null error on entry and
// AtspiElement reuses one field for many calls.
void clear(GError*& error) {
  if (error)
    g_error_free(error);
  error = nullptr;
}

bool hasState(AtspiAccessible* a, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set)
    return false;
  bool has = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return has;
}

// A failed call reports -1, which becomes 0 so that loops over the children do not run.
int childCount(AtspiAccessible* a) {
  GError* error = nullptr;
  int n = atspi_accessible_get_child_count(a, &error);
  clear(error);
  return n < 0 ? 0 : n;
}

Ref child(AtspiAccessible* a, int i) {
  GError* error = nullptr;
  Ref c(atspi_accessible_get_child_at_index(a, i, &error));
  clear(error);
  return c;
}

// Gives -1 on failure, kept apart from the real roles so that role() can answer `other`.
int roleOf(AtspiAccessible* a) {
  GError* error = nullptr;
  AtspiRole r = atspi_accessible_get_role(a, &error);
  bool failed = error != nullptr;
  clear(error);
  return failed ? -1 : static_cast<int>(r);
}

// The rectangle in screen pixels, copied out so the library's allocation can be freed here. Empty
// when the item has no component interface or the call fails.
std::optional<AtspiRect> extents(AtspiAccessible* a) {
  AtspiComponent* component = atspi_accessible_get_component_iface(a);
  if (!component)
    return std::nullopt;
  GError* error = nullptr;
  AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  bool failed = error != nullptr || !r;
  clear(error);
  if (failed) {
    if (r)
      g_free(r);
    return std::nullopt;
  }
  AtspiRect out = *r;
  g_free(r);
  return out;
}

// The top-level windows of every application, the active ones first.
std::vector<Ref> topLevelWindows(bool activeOnly) {
  std::vector<Ref> active, others;
  Ref desktop(atspi_get_desktop(0));
  if (!desktop)
    return {};
  for (int a = 0, apps = childCount(desktop.p); a < apps; ++a) {
    Ref app = child(desktop.p, a);
    if (!app)
      continue;
    for (int w = 0, windows = childCount(app.p); w < windows; ++w) {
      Ref window = child(app.p, w);
      if (!window)
        continue;
      // With activeOnly set, windows that are merely showing are dropped. Otherwise they follow
      // the active ones, so elementAt() tries an active window first where two overlap.
      if (hasState(window.p, ATSPI_STATE_ACTIVE))
        active.push_back(window);
      else if (!activeOnly && hasState(window.p, ATSPI_STATE_SHOWING))
        others.push_back(window);
    }
  }
  for (auto& w : others)
    active.push_back(w);
  return active;
}

class AtspiElement : public AccessibleElement {
 public:
  AtspiElement(Ref ref, double scale) : ref_(std::move(ref)), scale_(scale) {}

  ElementRole role() override {
    int r = roleOf(ref_.p);
    if (r < 0)
      return ElementRole::other;
    return elementRoleForAtspi(r, hasState(ref_.p, ATSPI_STATE_EDITABLE));
  }
  bool isValueSettable() override { return hasState(ref_.p, ATSPI_STATE_EDITABLE); }
  std::optional<Point> position() override {
    auto r = extents(ref_.p);
    if (!r)
      return std::nullopt;
    // With a scale of 2, an item at pixel 300 is at point 150.
    return Point{r->x / scale_, r->y / scale_};
  }
  std::optional<Size> size() override {
    auto r = extents(ref_.p);
    if (!r)
      return std::nullopt;
    return Size{r->width / scale_, r->height / scale_};
  }
  // Climbs from the element itself, so a frame, window or dialog returns itself. Null when the
  // parents run out or the depth bound is reached first.
  std::shared_ptr<AccessibleElement> window() override {
    Ref current = ref_;
    for (int depth = 0; current && depth < kMaxDepth; ++depth) {
      int r = roleOf(current.p);
      if (r == ATSPI_ROLE_FRAME || r == ATSPI_ROLE_WINDOW || r == ATSPI_ROLE_DIALOG)
        return std::make_shared<AtspiElement>(current, scale_);
      GError* error = nullptr;
      Ref parent(atspi_accessible_get_parent(current.p, &error));
      clear(error);
      current = parent;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<AccessibleElement>> children() override {
    std::vector<std::shared_ptr<AccessibleElement>> out;
    for (int i = 0, n = childCount(ref_.p); i < n; ++i) {
      if (Ref c = child(ref_.p, i))
        out.push_back(std::make_shared<AtspiElement>(c, scale_));
    }
    return out;
  }
  std::optional<std::string> name() override {
    // error_ is passed to text() by reference, so the value read there is the one the getter has
    // just set, whatever order the arguments are evaluated in.
    return text(atspi_accessible_get_name(ref_.p, &error_), error_);
  }
  std::optional<std::string> description() override {
    return text(atspi_accessible_get_description(ref_.p, &error_), error_);
  }
  bool isEnabled() override {
    return hasState(ref_.p, ATSPI_STATE_ENABLED) && hasState(ref_.p, ATSPI_STATE_SENSITIVE);
  }
  std::optional<KeyChord> shortcut() override {
    AtspiAction* action = atspi_accessible_get_action_iface(ref_.p);
    if (!action)
      return std::nullopt;
    // Only the first action, index 0, is consulted; press() performs the same one.
    auto binding = text(atspi_action_get_key_binding(action, 0, &error_), error_);
    g_object_unref(action);
    return binding ? shortcutFromKeyBinding(*binding) : std::nullopt;
  }
  bool press() override {
    AtspiAction* action = atspi_accessible_get_action_iface(ref_.p);
    if (!action)
      return false;
    bool done = atspi_action_do_action(action, 0, &error_);
    g_object_unref(action);
    bool failed = error_ != nullptr;
    clear(error_);
    return done && !failed;
  }

 private:
  // Takes a string libatspi returned (freeing it) and its error.
  static std::optional<std::string> text(gchar* value, GError*& error) {
    bool failed = error != nullptr || !value;
    clear(error);
    std::optional<std::string> out;
    if (!failed)
      out = value;
    g_free(value);
    return out;
  }

  Ref ref_;
  double scale_;
  GError* error_ = nullptr;
};

// Depth-first search that returns the first focused item. `visited` is shared by the whole search,
// over all windows, so one huge application uses up the budget of those after it.
Ref findFocused(AtspiAccessible* root, int depth, int& visited) {
  if (++visited > kMaxVisited || depth > kMaxDepth)
    return {};
  if (hasState(root, ATSPI_STATE_FOCUSED))
    return Ref(static_cast<AtspiAccessible*>(g_object_ref(root)));
  // Tested after the focus check, so a focused item is found even if it is itself hidden or
  // manages its descendants. Skipping below such items avoids hidden subtrees and containers, such
  // as big tables, whose children can be very numerous.
  if (!hasState(root, ATSPI_STATE_SHOWING) || hasState(root, ATSPI_STATE_MANAGES_DESCENDANTS))
    return {};
  for (int i = 0, n = childCount(root); i < n; ++i) {
    Ref c = child(root, i);
    if (!c)
      continue;
    if (Ref found = findFocused(c.p, depth + 1, visited))
      return found;
  }
  return {};
}

// Asks the session bus whether accessibility is switched on, without involving libatspi. A missing
// bus, a timeout or a reply of another type counts as off.
bool busEnabled() {
  DBusError error;
  dbus_error_init(&error);
  // A private connection can be closed below without disturbing other users of the shared one.
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    dbus_error_free(&error);
    return false;
  }
  // libdbus by default ends the process when a bus connection obtained this way drops.
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  bool enabled = false;
  DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                   "org.freedesktop.DBus.Properties", "Get");
  const char* interface = "org.a11y.Status";
  const char* property = "IsEnabled";
  dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                           DBUS_TYPE_INVALID);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error);
  dbus_message_unref(call);
  if (reply) {
    DBusMessageIter iter, variant;
    // Properties.Get wraps its result in a variant, so the boolean is one level down.
    if (dbus_message_iter_init(reply, &iter) &&
        dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
      dbus_message_iter_recurse(&iter, &variant);
      if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
        dbus_bool_t value = FALSE;
        dbus_message_iter_get_basic(&variant, &value);
        enabled = value;
      }
    }
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  // A private connection must be closed before its last reference is dropped.
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  return enabled;
}

}  // namespace

bool AtspiAccessibility::ensureInit() {
  // Without a session bus to use, libatspi would have one autolaunched (and the accessibility
  // bus started on it), left running after the host.
  if (!initialised_ && !sessionBusConfigured())
    return false;
  if (!initialised_) {
    initialised_ = atspi_init() >= 0;
  }
  if (initialised_) {
    // libatspi keeps its view of applications and their states current from bus signals that
    // arrive through the default main context; nothing else runs that context here, so take in
    // whatever has arrived before each read.
    for (int i = 0; i < kMaxPendingSignals && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  return initialised_;
}

bool AtspiAccessibility::isTrusted() {
  // The order matters: libatspi is initialised here only once the bus is configured and reports
  // accessibility as on.
  return sessionBusConfigured() && busEnabled() && ensureInit();
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::focusedElement() {
  if (!ensureInit())
    return nullptr;
  int visited = 0;
  for (Ref& window : topLevelWindows(true)) {
    if (Ref found = findFocused(window.p, 0, visited))
      return std::make_shared<AtspiElement>(found, scale_);
  }
  return nullptr;
}

std::shared_ptr<AccessibleElement> AtspiAccessibility::elementAt(Point point) {
  if (!ensureInit())
    return nullptr;
  // Points become whole pixels, the fraction cut off: 100.3 at a scale of 1.5 is 150.45, hence
  // 150.
  int x = static_cast<int>(point.x * scale_), y = static_cast<int>(point.y * scale_);
  for (Ref& window : topLevelWindows(false)) {
    auto r = extents(window.p);
    // Right and bottom edges are exclusive: a window at x 300 and 200 wide covers pixels 300 to
    // 499.
    if (!r || x < r->x || y < r->y || x >= r->x + r->width || y >= r->y + r->height)
      continue;
    Ref current = window;
    // Each step asks the current item for the one at the point inside it, until it has no
    // component interface, names nothing or names itself. The deepest item reached is returned,
    // which may be the window.
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      AtspiComponent* component = atspi_accessible_get_component_iface(current.p);
      if (!component)
        break;
      GError* error = nullptr;
      Ref next(atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN,
                                                       &error));
      g_object_unref(component);
      clear(error);
      if (!next || next.p == current.p)
        break;
      current = next;
    }
    return std::make_shared<AtspiElement>(current, scale_);
  }
  return nullptr;
}

std::optional<int32_t> AtspiAccessibility::frontmostProcess() {
  if (!ensureInit())
    return std::nullopt;
  auto windows = topLevelWindows(true);
  // The state is read again because the window may have lost activation since the list was made.
  if (windows.empty() || !hasState(windows.front().p, ATSPI_STATE_ACTIVE))
    return std::nullopt;
  GError* error = nullptr;
  guint pid = atspi_accessible_get_process_id(windows.front().p, &error);
  bool failed = error != nullptr;
  clear(error);
  if (failed)
    return std::nullopt;
  return static_cast<int32_t>(pid);
}

}  // namespace tavlio
