// The display layout on X11 through RandR: the main display is the primary output, and a new
// layout (the primary output and every CRTC's position) is applied in one server grab. Origins
// cannot be negative on X11: outputs left of (above) the new origin wrap past the right (bottom)
// end of the others, in their order. The layout kept for a later run is a small file (output
// names and positions, written atomically, mode 0600); open() puts a layout found there back
// and removes the file.
// Threading: main queue only; the object owns its own X connection (x_connection.h), opened
// again when it breaks.
#pragma once

typedef struct _XDisplay Display;  // from <X11/Xlib.h>, kept out of users

#include <memory>
#include <string>

#include "platform/display_layout.h"

namespace tavlio {

class RandrDisplayLayout : public DisplayLayoutControl {
 public:
  // Nothing when the display cannot be opened or has no RandR 1.2. `savedFile` is where a
  // layout is kept for a later run (empty: nowhere).
  static std::unique_ptr<RandrDisplayLayout> open(const std::string& displayName,
                                                  std::string savedFile);
  ~RandrDisplayLayout() override;

  std::optional<DisplayLayout> current() override;
  bool apply(const DisplayLayout& layout) override;
  void keepSaved(const DisplayLayout& layout) override;
  void forgetSaved() override;

  // Applies and removes a layout kept by an earlier run; true when one was found and applied.
  bool restoreKept();

 private:
  RandrDisplayLayout(std::string displayName, Display* display, std::string savedFile)
      : displayName_(std::move(displayName)), display_(display), savedFile_(std::move(savedFile)) {}
  Display* connection();

  std::string displayName_;
  Display* display_;
  std::string savedFile_;
};

}  // namespace tavlio
