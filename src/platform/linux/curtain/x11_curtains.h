// X11Curtains: Curtains on an X11 desktop. Each curtain is a black override-redirect window over
// one RandR output (the whole root window without RandR), kept above the other windows and
// drawn with cairo and Pango; its buttons answer the local mouse (with hover and press
// feedback) and Return presses the first one. Keyboard focus is taken only when the local
// pointer enters or clicks a curtain, so keys the phone types keep going to its windows.
// Output changes (RRScreenChangeNotify) rebuild the curtains while they are shown.
// Threading: main queue only. It has its own X connection, whose events are read on the main
// queue whenever the connection has something to say; a broken connection drops the curtains
// and is opened again at the next show().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "platform/curtains.h"
#include "platform/geometry.h"

namespace tavlio {

class X11Curtains : public Curtains, public std::enable_shared_from_this<X11Curtains> {
 public:
  // Null when the display cannot be opened. Empty name: $DISPLAY.
  static std::shared_ptr<X11Curtains> create(std::shared_ptr<SerialQueue> mainQueue,
                                             const std::string& displayName = "",
                                             CurtainTexts texts = {});
  ~X11Curtains() override;

  void show(uint32_t keepDisplayID, CurtainActions actions) override;
  void hide() override;
  size_t count() const override;

  // Where each curtain and its buttons are, in root-window pixels (for tests and diagnostics).
  struct Placement {
    Rect frame;
    Rect label;
    Rect showPhoneScreen;
    Rect useHere;
    Rect hint;
  };
  std::vector<Placement> placements() const;

  struct Impl;

 private:
  explicit X11Curtains(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The curtains for the host's main queue on `displayName`; null without a display.
std::shared_ptr<Curtains> makeX11Curtains(std::shared_ptr<SerialQueue> mainQueue,
                                          const std::string& displayName = "");

}  // namespace tavlio
