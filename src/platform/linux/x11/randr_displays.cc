/*
 * Implements the display queries and changes on top of readRandr() and applyCrtcChanges(). Calls
 * look up the output and its CRTC in a new snapshot and pass changes on as CrtcChange entries, so
 * no layout is remembered in between. Without RandR, or with no output on, the main display, the
 * list, the bounds and the pixel width are those of the root window. createVirtualDisplay() only
 * picks a free output and CRTC; the object it returns switches them on in applySettings() and off
 * in its destructor. That object borrows the connection, so it must be destroyed before its
 * RandrDisplays.
 */
#include "randr_displays.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "cvt_timing.h"
#include "randr_layout.h"
#include "randr_outputs.h"
#include "x_connection.h"
#include "x_error_trap.h"

namespace tavlio {

namespace {

// Free outputs in the order they are worth trying: the dummy driver's, virtual ones, the rest.
int outputRank(const std::string& name) {
  // rfind at position 0 is a prefix test, and case counts. Rank 2 also tells
  // createVirtualDisplay() that an output may be a real connector.
  if (name.rfind("DUMMY", 0) == 0)
    return 0;
  if (name.rfind("VIRTUAL", 0) == 0)
    return 1;
  return 2;
}

// Drives one output through one CRTC with modes of its own. `modes_` is the set from the last
// settings that were applied, `modeNames_` finds a mode made earlier by its name, and `enabled_`
// tells the destructor whether there is a CRTC to turn off.
class RandrVirtualDisplay : public VirtualDisplay {
 public:
  RandrVirtualDisplay(Display* display, RROutput output, RRCrtc crtc, std::string prefix)
      : display_(display), output_(output), crtc_(crtc), prefix_(std::move(prefix)) {
    rootSize(display_, &originalWidth_, &originalHeight_);
  }

  ~RandrVirtualDisplay() override {
    // The CRTC goes off first, because the server does not destroy a mode that is in use.
    if (enabled_)
      applyCrtcChanges(display_, {CrtcChange{crtc_, 0, 0, 0, RR_Rotate_0, {}}});
    XErrorTrap trap(display_);
    for (RRMode m : modes_)
      forgetMode(m);
    trap.ok();
    // Back to the size the screen had, when what remains fits in it.
    int w = 0, h = 0;
    rootSize(display_, &w, &h);
    // Example: the screen was 3840x1080, and turning the CRTC off shrank it to the 1920x1080
    // display that remains. With no changes and the old size as the minimum, it grows back.
    if (w <= originalWidth_ && h <= originalHeight_ &&
        (w != originalWidth_ || h != originalHeight_))
      applyCrtcChanges(display_, {}, originalWidth_, originalHeight_);
  }

  uint32_t displayID() const override { return uint32_t(output_); }

  bool applySettings(const VirtualDisplaySettings& settings) override {
    if (settings.modes.empty())
      return false;
    // One X mode per distinct size and rate; at scale 1 the two asked for are the same.
    std::vector<RRMode> wanted;
    {
      // The modes are all made before the CRTC is touched, so a failure here leaves the layout as
      // it was.
      XErrorTrap trap(display_);
      for (const auto& spec : settings.modes) {
        RRMode m = makeMode(spec);
        if (!m)
          return false;
        if (std::find(wanted.begin(), wanted.end(), m) == wanted.end())
          wanted.push_back(m);
      }
      if (!trap.ok())
        return false;
    }
    auto snap = readRandr(display_);
    if (!snap)
      return false;
    // The right edge of the other CRTCs. This one is left out so that new settings do not push it
    // further each time: displays at 0 (1920 wide) and at 1920 (1280 wide) give 3200 on the first
    // call and on later ones.
    int x = 0;
    for (const auto& c : snap->crtcs)
      if (c.mode && c.id != crtc_)
        x = std::max(x, int(c.bounds.maxX()));
    // The first mode asked for becomes the current one; the others are only offered on the output,
    // for setMode() to choose.
    if (!applyCrtcChanges(display_,
                          {CrtcChange{crtc_, x, 0, wanted.front(), RR_Rotate_0, {output_}}}))
      return false;
    enabled_ = true;
    // Modes of earlier settings that are no longer wanted go away.
    XErrorTrap trap(display_);
    for (RRMode m : modes_)
      if (std::find(wanted.begin(), wanted.end(), m) == wanted.end())
        forgetMode(m);
    modes_ = wanted;
    trap.ok();
    return true;
  }

 private:
  RRMode makeMode(const VirtualDisplayModeSpec& spec) {
    // A rate of zero or less counts as 60 and others are rounded, so 59.94 and 60 give the same
    // name and, through the search below, the same mode.
    const int rate = int(std::lround(spec.refreshRate > 0 ? spec.refreshRate : 60));
    char name[64];
    std::snprintf(name, sizeof name, "%s%dx%d_%d", prefix_.c_str(), spec.pixelWidth,
                  spec.pixelHeight, rate);
    for (const auto& [m, existing] : modeNames_)
      if (existing == name)
        return m;
    const ModeTiming t = cvtTiming(spec.pixelWidth, spec.pixelHeight, rate);
    XRRModeInfo info{};
    info.width = unsigned(t.width);
    info.height = unsigned(t.height);
    info.dotClock = (unsigned long)t.pixelClockHz;
    info.hSyncStart = unsigned(t.hSyncStart);
    info.hSyncEnd = unsigned(t.hSyncEnd);
    info.hTotal = unsigned(t.hTotal);
    info.vSyncStart = unsigned(t.vSyncStart);
    info.vSyncEnd = unsigned(t.vSyncEnd);
    info.vTotal = unsigned(t.vTotal);
    info.name = name;
    info.nameLength = unsigned(std::strlen(name));
    info.modeFlags = RR_HSyncNegative | RR_VSyncPositive;
    RRMode m = XRRCreateMode(display_, DefaultRootWindow(display_), &info);
    if (!m)
      return 0;
    XRRAddOutputMode(display_, output_, m);
    modeNames_[m] = name;
    return m;
  }

  // Detaches the mode from the output before destroying it, and drops its name so that makeMode()
  // cannot return the dead identifier. Errors are left to the caller's XErrorTrap.
  void forgetMode(RRMode m) {
    XRRDeleteOutputMode(display_, output_, m);
    XRRDestroyMode(display_, m);
    modeNames_.erase(m);
  }

  Display* display_;
  RROutput output_;
  RRCrtc crtc_;
  std::string prefix_;
  std::vector<RRMode> modes_;
  std::map<RRMode, std::string> modeNames_;
  bool enabled_ = false;
  int originalWidth_ = 0, originalHeight_ = 0;
};

}  // namespace

std::unique_ptr<RandrDisplays> RandrDisplays::open(const std::string& displayName) {
  Display* d = openXConnection(displayName);
  if (!d)
    return nullptr;
  return std::unique_ptr<RandrDisplays>(new RandrDisplays(displayName, d));
}

RandrDisplays::~RandrDisplays() {
  closeXConnection(display_);
  for (Display* d : retired_)
    closeXConnection(d);
}

Display* RandrDisplays::connection() {
  if (!xConnectionBroken(display_))
    return display_;
  // A virtual display made on the broken connection may still refer to it (its calls do
  // nothing now): it is closed with this object.
  if (Display* fresh = openXConnection(displayName_)) {
    retired_.push_back(display_);
    display_ = fresh;
  }
  return display_;
}

uint32_t RandrDisplays::mainDisplayID() {
  auto snap = readRandr(connection());
  if (!snap)
    return kRootDisplayID;
  const RandrOutput* main = snap->mainOutput();
  return main ? uint32_t(main->id) : kRootDisplayID;
}

std::vector<uint32_t> RandrDisplays::activeDisplays() {
  auto snap = readRandr(connection());
  std::vector<uint32_t> ids;
  if (!snap || !snap->mainOutput())
    return {kRootDisplayID};
  for (const auto& o : snap->outputs)
    if (o.active())
      ids.push_back(uint32_t(o.id));
  return ids;
}

std::optional<Rect> RandrDisplays::bounds(uint32_t displayID) {
  auto snap = readRandr(connection());
  if (!snap || !snap->mainOutput()) {
    if (displayID != kRootDisplayID)
      return std::nullopt;
    int w = 0, h = 0;
    rootSize(connection(), &w, &h);
    return Rect{0, 0, double(w), double(h)};
  }
  const RandrOutput* o = snap->output(displayID);
  if (!o || !o->active())
    return std::nullopt;
  return o->bounds;
}

std::optional<int> RandrDisplays::currentModePixelWidth(uint32_t displayID) {
  auto snap = readRandr(connection());
  if (!snap || !snap->mainOutput()) {
    auto b = bounds(displayID);
    return b ? std::optional<int>(int(b->width)) : std::nullopt;
  }
  const RandrOutput* o = snap->output(displayID);
  if (!o || !o->active())
    return std::nullopt;
  // The mode's width is unrotated: for 1920x1080 turned by 90 degrees this gives 1920, where
  // bounds() has a width of 1080.
  const XRRModeInfo* m = snap->mode(o->mode);
  return m ? std::optional<int>(int(m->width)) : std::nullopt;
}

std::vector<DisplayMode> RandrDisplays::modes(uint32_t displayID) {
  std::vector<DisplayMode> out;
  auto snap = readRandr(connection());
  if (!snap)
    return out;
  const RandrOutput* o = snap->output(displayID);
  if (!o)
    return out;
  for (RRMode id : o->modes)
    if (const XRRModeInfo* m = snap->mode(id))
      out.push_back({int(m->width), int(m->height), int(m->width), int(m->height),
                     refreshRateOf(*m), uint64_t(m->id)});
  return out;
}

bool RandrDisplays::setMode(uint32_t displayID, const DisplayMode& mode) {
  auto snap = readRandr(connection());
  if (!snap)
    return false;
  const RandrOutput* o = snap->output(displayID);
  if (!o || !o->active())
    return false;
  const RandrCrtc* c = snap->crtc(o->crtc);
  if (!c)
    return false;
  if (c->mode == RRMode(mode.id))
    return true;
  // Only this CRTC changes, and it keeps its position, rotation and outputs. An identifier that is
  // not among the server's modes makes applyCrtcChanges() return false.
  return applyCrtcChanges(connection(), {CrtcChange{c->id, int(c->bounds.x), int(c->bounds.y),
                                                    RRMode(mode.id), c->rotation, c->outputs}});
}

bool RandrDisplays::setOrigins(const std::vector<std::pair<uint32_t, Point>>& origins) {
  auto snap = readRandr(connection());
  if (!snap || origins.empty())
    return false;
  std::vector<CrtcChange> changes;
  // The minimum starts at 0, so only negative origins cause a shift: -1280 and 0 become 0 and
  // 1280, while 100 alone stays 100.
  double minX = 0, minY = 0;
  for (const auto& [id, p] : origins) {
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
  }
  for (const auto& [id, p] : origins) {
    const RandrOutput* o = snap->output(id);
    const RandrCrtc* c = o ? snap->crtc(o->crtc) : nullptr;
    // One display that is unknown or off fails the whole call before anything has changed.
    if (!c || !c->mode)
      return false;
    changes.push_back(CrtcChange{c->id, int(std::lround(p.x - minX)), int(std::lround(p.y - minY)),
                                 c->mode, c->rotation, c->outputs});
  }
  return applyCrtcChanges(connection(), changes);
}

std::unique_ptr<VirtualDisplay> RandrDisplays::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  auto snap = readRandr(connection());
  if (!snap)
    return nullptr;
  std::set<RRCrtc> busy;
  for (const auto& c : snap->crtcs)
    if (c.mode || !c.outputs.empty())
      busy.insert(c.id);
  const RandrOutput* best = nullptr;
  RRCrtc bestCrtc = 0;
  for (const auto& o : snap->outputs) {
    // Dummy and virtual outputs stay "connected" once used; a real monitor that is connected
    // but switched off belongs to the user and is left alone.
    if (o.crtc || (o.connected && outputRank(o.name) == 2))
      continue;
    auto free = std::find_if(o.possibleCrtcs.begin(), o.possibleCrtcs.end(),
                             [&](RRCrtc c) { return !busy.count(c); });
    if (free == o.possibleCrtcs.end())
      continue;
    // Strictly lower, so the first one listed wins among equals: DUMMY1 replaces a free HDMI-2
    // found before it, but a later DUMMY2 does not replace DUMMY1.
    if (!best || outputRank(o.name) < outputRank(best->name)) {
      best = &o;
      bestCrtc = *free;
    }
  }
  if (!best)
    return nullptr;
  return std::make_unique<RandrVirtualDisplay>(connection(), best->id, bestCrtc, descriptor.name);
}

}  // namespace tavlio
