/*
 * Builds the phone's list of running apps, with their names and icons. For each process but our
 * own, build matches the window hints to a desktop entry for an identifier and a name, adds an
 * icon, and sorts the rows at the end. The identifier is also the key of the icon cache, so
 * processes matched to the same entry share one picture. nameOf goes through the same matching,
 * which keeps its names in agreement with the list.
 */
#include "services/apps/app_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tavlio {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes must be compared first: std::equal is given no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

template <typename Pred>
const DesktopEntry* findEntry(const std::vector<DesktopEntry>& entries, Pred pred) {
  auto it = std::find_if(entries.begin(), entries.end(), pred);
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

// Each kind of hint is tried on all entries before the next kind, so an id match late in the list
// beats a startup class match early in it. Within one pass the first entry wins. The result points
// into `entries`, so it is valid only while that vector lives unchanged.
const DesktopEntry* matchDesktopEntry(const AppHints& hints,
                                      const std::vector<DesktopEntry>& entries) {
  if (!hints.applicationID.empty())
    if (auto* e = findEntry(entries, [&](auto& e) { return e.id == hints.applicationID; }))
      return e;
  for (const std::string* cls : {&hints.wmClass, &hints.wmInstance}) {
    if (cls->empty())
      continue;
    if (auto* e = findEntry(entries, [&](auto& e) { return sameIgnoringCase(e.id, *cls); }))
      return e;
  }
  for (const std::string* cls : {&hints.wmClass, &hints.wmInstance}) {
    if (cls->empty())
      continue;
    if (auto* e = findEntry(entries, [&](auto& e) {
          return !e.startupWMClass.empty() && sameIgnoringCase(e.startupWMClass, *cls);
        }))
      return e;
  }
  if (!hints.executable.empty())
    if (auto* e = findEntry(entries, [&](auto& e) { return e.executable == hints.executable; }))
      return e;
  return nullptr;
}

bool appNameLess(const std::string& a, const std::string& b) {
  const bool less =
      std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
      });
  // When `less` is false, the names are either equal but for case or in the opposite order. Only
  // the first kind goes on to the byte comparison, which puts "Mail" before "mail" and so keeps
  // the order strict.
  if (less || !sameIgnoringCase(a, b))
    return less;
  return a < b;
}

IconPixels scaleIcon(const IconPixels& icon, int size) {
  IconPixels out;
  out.width = size;
  out.height = size;
  out.rgba.assign(size_t(size) * size_t(size) * 4, 0);
  const int w = icon.width, h = icon.height;
  // A picture whose buffer does not fit its stated size would be read out of bounds below; it
  // gives a fully transparent square instead.
  if (w <= 0 || h <= 0 || icon.rgba.size() != size_t(w) * size_t(h) * 4)
    return out;
  // The picture's place in the square, aspect ratio kept.
  const double k = double(size) / std::max(w, h);
  // The longer side fills the square: 64 x 32 at size 128 gives k = 2, a 128 x 64 picture and an
  // offset of 32 rows. The lower limit of 1 keeps a very thin picture from rounding away: 1000 x 1
  // would otherwise have a height of 0.
  const int dw = std::max(1, int(std::lround(w * k)));
  const int dh = std::max(1, int(std::lround(h * k)));
  const int ox = (size - dw) / 2, oy = (size - dh) / 2;
  auto px = [&](int x, int y, int c) {
    return double(icon.rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)]);
  };
  for (int y = 0; y < dh; ++y) {
    for (int x = 0; x < dw; ++x) {
      // Source area of this pixel; alpha-weighted so transparent pixels add no colour.
      const double sx0 = x / k, sx1 = (x + 1) / k, sy0 = y / k, sy1 = (y + 1) / k;
      double acc[4] = {0, 0, 0, 0}, weight = 0;
      if (k < 1) {
        // At k = 0.5 each target pixel averages a 2 x 2 block of source pixels; at uneven ratios a
        // source pixel on the border counts by the fraction covered. The limits h and w matter
        // because dw and dh are rounded, so the last area can reach past the picture.
        for (int yy = int(sy0); yy < std::min(h, int(std::ceil(sy1))); ++yy)
          for (int xx = int(sx0); xx < std::min(w, int(std::ceil(sx1))); ++xx) {
            const double cover = (std::min(sx1, xx + 1.0) - std::max(sx0, double(xx))) *
                                 (std::min(sy1, yy + 1.0) - std::max(sy0, double(yy)));
            const double a = px(xx, yy, 3) * cover;
            for (int c = 0; c < 3; ++c)
              acc[c] += px(xx, yy, c) * a;
            acc[3] += a;
            weight += cover;
          }
      } else {
        // Pixel centres are mapped, hence the halves. At k = 2, x = 1 gives 0.25, a quarter of the
        // way from source pixel 0 to pixel 1, and x = 0 gives -0.25, clamped to 0. At k = 1 the
        // pixels map onto themselves.
        const double fx = std::clamp((x + 0.5) / k - 0.5, 0.0, w - 1.0);
        const double fy = std::clamp((y + 0.5) / k - 0.5, 0.0, h - 1.0);
        const int x0 = int(fx), y0 = int(fy);
        const int x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1);
        const double tx = fx - x0, ty = fy - y0;
        const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        const double ws[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
        for (int i = 0; i < 4; ++i) {
          const double a = px(xs[i], ys[i], 3) * ws[i];
          for (int c = 0; c < 3; ++c)
            acc[c] += px(xs[i], ys[i], c) * a;
          acc[3] += a;
          weight += ws[i];
        }
      }
      uint8_t* d = &out.rgba[(size_t(oy + y) * size_t(size) + size_t(ox + x)) * 4];
      // Leaves the pixel at the zeros it was filled with, and keeps the divisions below from
      // dividing by zero.
      if (weight <= 0 || acc[3] <= 0)
        continue;
      // Dividing by the summed alpha undoes the weighting: opaque red averaged equally with a
      // transparent pixel stays at red 255, and only its alpha falls to 128.
      for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(std::clamp(std::lround(acc[c] / acc[3]), 0L, 255L));
      d[3] = uint8_t(std::clamp(std::lround(acc[3] / weight), 0L, 255L));
    }
  }
  return out;
}

AppDirectory::Row AppDirectory::describe(const RunningApp& app,
                                         const std::vector<DesktopEntry>& entries) {
  Row row;
  row.info.pid = app.pid;
  if (const DesktopEntry* e = matchDesktopEntry(app.hints, entries)) {
    row.info.bundleID = e->id;
    row.info.name = e->name;
    row.iconName = e->icon;
  } else {
    // Process 412 becomes "pid.412", which keeps unmatched apps apart in the list and in the icon
    // cache.
    row.info.bundleID = "pid." + std::to_string(app.pid);
    // Without an entry, the window class is the app's own name for itself.
    row.info.name = !app.hints.wmClass.empty() ? app.hints.wmClass : app.hints.executable;
  }
  if (row.info.name.empty())
    row.info.name = "App";
  return row;
}

std::optional<Bytes> AppDirectory::icon(const Row& row) {
  auto cached = icons_.find(row.info.bundleID);
  if (cached != icons_.end())
    return cached->second;
  if (!deps_.images)
    return std::nullopt;
  std::optional<IconPixels> pixels;
  // The theme's icon is preferred; the window's own is asked for only when there is none.
  if (deps_.catalog && !row.iconName.empty())
    pixels = deps_.catalog->themeIcon(row.iconName, kAppIconSize);
  if (!pixels)
    pixels = deps_.windows->windowIcon(row.info.pid);
  if (!pixels)
    return std::nullopt;
  IconPixels square = scaleIcon(*pixels, kAppIconSize);
  std::optional<Bytes> png = deps_.images->pngFromRGBA(square.width, square.height, square.rgba);
  // Only a success is stored, so an app whose icon could not be had is tried again at the next
  // build.
  if (png)
    icons_[row.info.bundleID] = *png;
  return png;
}

AppList AppDirectory::build() {
  DesktopWindows& w = *deps_.windows;
  const std::optional<int32_t> front = w.frontmostApp();
  const int32_t own = w.ownPid();
  const std::vector<DesktopEntry> entries =
      deps_.catalog ? deps_.catalog->entries() : std::vector<DesktopEntry>();
  const std::optional<std::string> fileManager =
      deps_.catalog ? deps_.catalog->defaultFileManager() : std::nullopt;
  AppList list;
  for (const RunningApp& app : w.runningApps()) {
    if (app.pid == own)
      continue;
    Row row = describe(app, entries);
    // Needs the identifier, icon name and pid that describe has just filled in.
    row.info.icon = icon(row);
    row.info.isActive = front && *front == app.pid;
    list.push_back(std::move(row.info));
  }
  // Being stable, the sort leaves several processes of the same name in the order the window
  // system gave them.
  std::stable_sort(list.begin(), list.end(), [&](const AppInfo& a, const AppInfo& b) {
    const bool aFirst = fileManager && a.bundleID == *fileManager;
    const bool bFirst = fileManager && b.bundleID == *fileManager;
    if (aFirst != bFirst)
      return aFirst;
    return appNameLess(a.name, b.name);
  });
  return list;
}

std::string AppDirectory::nameOf(int32_t pid) {
  const std::vector<DesktopEntry> entries =
      deps_.catalog ? deps_.catalog->entries() : std::vector<DesktopEntry>();
  for (const RunningApp& app : deps_.windows->runningApps())
    if (app.pid == pid)
      return describe(app, entries).info.name;
  return "App";
}

}  // namespace tavlio
