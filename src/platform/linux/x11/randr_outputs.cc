/*
 * Copies the server's RandR state into plain vectors, so that callers can plan a change without
 * further requests. readRandr() fills the snapshot; the lookups search it in order and return
 * pointers into it, or null for an unknown identifier, so the snapshot must outlive those
 * pointers.
 */
#include "randr_outputs.h"

namespace tavlio {

const RandrOutput* RandrSnapshot::output(RROutput id) const {
  for (const auto& o : outputs)
    if (o.id == id)
      return &o;
  return nullptr;
}

const RandrCrtc* RandrSnapshot::crtc(RRCrtc id) const {
  for (const auto& c : crtcs)
    if (c.id == id)
      return &c;
  return nullptr;
}

const XRRModeInfo* RandrSnapshot::mode(RRMode id) const {
  for (const auto& m : modes)
    if (m.id == id)
      return &m;
  return nullptr;
}

// Falls back in steps: the primary output if active, else the active one at 0,0, else the first
// active one, and null when none is on.
const RandrOutput* RandrSnapshot::mainOutput() const {
  if (const RandrOutput* p = output(primary); p && p->active())
    return p;
  const RandrOutput* first = nullptr;
  for (const auto& o : outputs) {
    if (!o.active())
      continue;
    if (o.bounds.x == 0 && o.bounds.y == 0)
      return &o;
    if (!first)
      first = &o;
  }
  return first;
}

bool hasRandr12(Display* display) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase))
    return false;
  if (!XRRQueryVersion(display, &major, &minor))
    return false;
  // CRTCs and outputs came with RandR 1.2; 1.1 knows only sizes of the whole screen.
  return major > 1 || (major == 1 && minor >= 2);
}

double refreshRateOf(const XRRModeInfo& m) {
  if (m.hTotal == 0 || m.vTotal == 0)
    return 0;
  // Example: 148.5 MHz over totals of 2200 by 1125 gives 60.
  return double(m.dotClock) / (double(m.hTotal) * double(m.vTotal));
}

std::optional<RandrSnapshot> readRandr(Display* display) {
  if (!hasRandr12(display))
    return std::nullopt;
  Window root = DefaultRootWindow(display);
  // The Current variant returns what the server already knows, without a slow probe of the
  // connectors.
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, root);
  if (!res)
    return std::nullopt;
  RandrSnapshot snap;
  snap.primary = XRRGetOutputPrimary(display, root);
  // These copies are shallow: `name` points into `res`, which is freed below, so only the numbers
  // may be read later.
  for (int i = 0; i < res->nmode; ++i)
    snap.modes.push_back(res->modes[i]);
  for (int i = 0; i < res->ncrtc; ++i) {
    XRRCrtcInfo* ci = XRRGetCrtcInfo(display, res, res->crtcs[i]);
    if (!ci)
      continue;
    RandrCrtc c;
    c.id = res->crtcs[i];
    c.bounds = Rect{double(ci->x), double(ci->y), double(ci->width), double(ci->height)};
    c.mode = ci->mode;
    c.rotation = ci->rotation;
    c.outputs.assign(ci->outputs, ci->outputs + ci->noutput);
    snap.crtcs.push_back(c);
    XRRFreeCrtcInfo(ci);
  }
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* oi = XRRGetOutputInfo(display, res, res->outputs[i]);
    if (!oi)
      continue;
    RandrOutput o;
    o.id = res->outputs[i];
    o.name.assign(oi->name, size_t(oi->nameLen));
    o.connected = oi->connection == RR_Connected;
    o.crtc = oi->crtc;
    o.possibleCrtcs.assign(oi->crtcs, oi->crtcs + oi->ncrtc);
    o.modes.assign(oi->modes, oi->modes + oi->nmode);
    // The CRTCs are read first for the sake of this lookup. An output that is off finds none and
    // keeps its default bounds and mode.
    if (const RandrCrtc* c = snap.crtc(oi->crtc)) {
      o.bounds = c->bounds;
      o.mode = c->mode;
    }
    snap.outputs.push_back(o);
    XRRFreeOutputInfo(oi);
  }
  XRRFreeScreenResources(res);
  return snap;
}

}  // namespace tavlio
