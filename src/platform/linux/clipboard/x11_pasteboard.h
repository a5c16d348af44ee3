// X11Pasteboard: the X11 CLIPBOARD selection as a Pasteboard. It opens an X connection of its
// own (XOpenDisplay) and serves it on a thread of its own: owner changes (XFixes) advance the
// change count, requests for the text it owns are answered there (in INCR pieces when large).
// Every call is thread-safe; changeCount() reads a counter, the other calls hand work to the X
// thread and wait for it, at most about two seconds per answer from another clipboard owner.
#pragma once

#include <memory>
#include <string>

#include "platform/pasteboard.h"

namespace tavlio {

class X11Pasteboard : public Pasteboard {
 public:
  // nullptr when the display can't be opened or has no XFixes. Empty name: $DISPLAY.
  static std::shared_ptr<X11Pasteboard> create(const std::string& displayName = "");
  ~X11Pasteboard() override;

  int64_t changeCount() override;
  std::vector<std::string> types() override;
  std::optional<std::string> string() override;
  bool setString(const std::string& text) override;

  // How many requests for the owned text were answered in INCR pieces (diagnostics).
  int incrementalTransfers() const;

  struct Impl;

 private:
  explicit X11Pasteboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlio
