/*
 * Reads, changes and keeps the arrangement of the active outputs. Fresh readRandr() snapshots turn
 * display identifiers into CRTCs for apply() and into output names for the saved file.
 * restoreKept() goes the other way, from names to the identifiers of the running server, and then
 * through apply(), so a kept layout gets the same wrapping as a new one. open() only connects; a
 * kept layout returns when restoreKept() is called.
 */
#include "randr_display_layout.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/linux/posix/posix_io.h"
#include "randr_layout.h"
#include "randr_outputs.h"
#include "x_connection.h"

namespace tavlio {

namespace {

// Text cut off at this length inside the document does not parse, so nothing of it is applied.
constexpr size_t kMaxSavedBytes = 64 * 1024;

// Moves origins that are negative past the other end of the layout, keeping their order.
std::vector<std::pair<uint32_t, Point>> wrapNegative(const RandrSnapshot& snap,
                                                     std::vector<std::pair<uint32_t, Point>> in) {
  // All four start at zero, so the extent includes the point 0,0. Example: a main display 1920
  // wide at 0 with two 1280 wide ones at -2560 and -1280 spans 4480, so these two move to 1920 and
  // 3200, right of the main one and still in order.
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (const auto& [id, p] : in) {
    const RandrOutput* o = snap.output(id);
    const double w = o ? o->bounds.width : 0, h = o ? o->bounds.height : 0;
    minX = std::min(minX, p.x);
    minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x + w);
    maxY = std::max(maxY, p.y + h);
  }
  for (auto& [id, p] : in) {
    if (p.x < 0)
      p.x += maxX - minX;
    if (p.y < 0)
      p.y += maxY - minY;
  }
  // Whatever is still negative (a display wider than the rest) is shifted with everything else.
  double shiftX = 0, shiftY = 0;
  for (const auto& [id, p] : in) {
    shiftX = std::min(shiftX, p.x);
    shiftY = std::min(shiftY, p.y);
  }
  for (auto& [id, p] : in)
    p = Point{p.x - shiftX, p.y - shiftY};
  return in;
}

}  // namespace

std::unique_ptr<RandrDisplayLayout> RandrDisplayLayout::open(const std::string& displayName,
                                                             std::string savedFile) {
  Display* display = openXConnection(displayName);
  if (!display)
    return nullptr;
  if (!hasRandr12(display)) {
    closeXConnection(display);
    return nullptr;
  }
  return std::unique_ptr<RandrDisplayLayout>(
      new RandrDisplayLayout(displayName, display, std::move(savedFile)));
}

RandrDisplayLayout::~RandrDisplayLayout() {
  closeXConnection(display_);
}

Display* RandrDisplayLayout::connection() {
  if (!xConnectionBroken(display_))
    return display_;
  // If no new connection can be made, the broken one stays and the next call tries again. The old
  // one can be closed at once because it is used only within this object.
  if (Display* fresh = openXConnection(displayName_)) {
    closeXConnection(display_);
    display_ = fresh;
  }
  return display_;
}

std::optional<DisplayLayout> RandrDisplayLayout::current() {
  auto snap = readRandr(connection());
  if (!snap || !snap->mainOutput())
    return std::nullopt;
  DisplayLayout layout;
  layout.mainDisplayID = uint32_t(snap->mainOutput()->id);
  for (const auto& o : snap->outputs)
    if (o.active())
      layout.origins.push_back({uint32_t(o.id), Point{o.bounds.x, o.bounds.y}});
  return layout;
}

bool RandrDisplayLayout::apply(const DisplayLayout& layout) {
  Display* d = connection();
  auto snap = readRandr(d);
  if (!snap)
    return false;
  std::vector<CrtcChange> changes;
  for (const auto& [id, p] : wrapNegative(*snap, layout.origins)) {
    const RandrOutput* o = snap->output(id);
    const RandrCrtc* c = o ? snap->crtc(o->crtc) : nullptr;
    if (!c || !c->mode)
      continue;  // gone since the layout was read
    // Mode, rotation and the full output list are carried over, so only the position changes and
    // outputs mirrored on the same CRTC stay on it.
    changes.push_back(CrtcChange{c->id, int(std::lround(p.x)), int(std::lround(p.y)), c->mode,
                                 c->rotation, c->outputs});
  }
  // A main display that is gone gives None, which leaves the primary output as it is.
  const RandrOutput* primary = snap->output(layout.mainDisplayID);
  return applyCrtcChanges(d, changes, 0, 0, primary ? primary->id : None);
}

void RandrDisplayLayout::keepSaved(const DisplayLayout& layout) {
  if (savedFile_.empty())
    return;
  auto snap = readRandr(connection());
  if (!snap)
    return;
  // By output name: identifiers may differ after the X server restarts.
  nlohmann::json outputs = nlohmann::json::array();
  std::string mainName;
  for (const auto& [id, p] : layout.origins) {
    const RandrOutput* o = snap->output(id);
    if (!o)
      continue;
    outputs.push_back({{"name", o->name}, {"x", p.x}, {"y", p.y}});
    if (id == layout.mainDisplayID)
      mainName = o->name;
  }
  nlohmann::json doc = {{"main", mainName}, {"outputs", outputs}};
  (void)posix::replaceFileAtomically(savedFile_, doc.dump());
}

void RandrDisplayLayout::forgetSaved() {
  if (!savedFile_.empty())
    unlink(savedFile_.c_str());
}

bool RandrDisplayLayout::restoreKept() {
  if (savedFile_.empty())
    return false;
  std::ifstream in(savedFile_, std::ios::binary);
  if (!in)
    return false;
  std::string text;
  text.resize(kMaxSavedBytes);
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  auto snap = readRandr(connection());
  // Nothing has been tried yet at this point, so the file stays for a later run.
  if (!snap)
    return false;
  DisplayLayout layout;
  // With exceptions off, bad JSON gives a discarded value, for which is_object() is false.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_object() && doc["outputs"].is_array()) {
    const std::string mainName = doc.value("main", "");
    for (const auto& item : doc["outputs"]) {
      if (!item.is_object() || !item["name"].is_string() || !item["x"].is_number() ||
          !item["y"].is_number())
        continue;
      const std::string name = item["name"];
      // An output that is missing or off is passed over, and the rest of the layout is still
      // applied.
      for (const auto& o : snap->outputs)
        if (o.name == name && o.active()) {
          layout.origins.push_back({uint32_t(o.id), Point{item["x"], item["y"]}});
          if (name == mainName)
            layout.mainDisplayID = uint32_t(o.id);
        }
    }
  }
  const bool applied = !layout.origins.empty() && apply(layout);
  // A file that cannot be used would be tried on every start: it goes either way.
  forgetSaved();
  return applied;
}

}  // namespace tavlio
