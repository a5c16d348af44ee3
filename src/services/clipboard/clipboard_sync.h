// ClipboardSync: plain text copied on this computer goes to the phone while a session is live,
// and text from the phone replaces the clipboard, optionally followed by a synthesised paste.
// The watch, the pasteboard and the change counts live on the main queue; sends go through the
// SessionOutput (which hops to the server's queue); the paste runs on the server's queue.
// As a SessionComponent it serves the "clipboard" route.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/serial_queue.h"
#include "platform/pasteboard.h"
#include "session/components.h"

namespace tavlio {

inline constexpr double kClipboardPollInterval = 0.5;
inline constexpr double kPasteDelay = 0.05;
// A text is sent only when its UTF-8 length is below this.
inline constexpr size_t kMaxClipboardBytes = 2000000;

struct ClipboardSyncDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<SerialQueue> serverQueue;
  std::shared_ptr<Pasteboard> pasteboard;
  // Synthesises the paste keystroke (Command-V, which the input mapping makes Control+V here);
  // called on the server's queue. May be installed later with setPaste.
  std::function<void()> paste;
};

class ClipboardSync : public SessionComponent, public std::enable_shared_from_this<ClipboardSync> {
 public:
  static std::shared_ptr<ClipboardSync> create(ClipboardSyncDeps deps);
  ~ClipboardSync() override;

  // Once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);
  // Installs the paste keystroke (the input injector may be created after this component).
  void setPaste(std::function<void()> paste);

  // `clipboard`: a decodable ClipboardItem is applied on the main queue.
  void registerRoutes(RouteTable& routes) override;
  void sessionStarted(bool resumed) override;
  void connectionClosed() override;
  void sessionEnded() override;

  // On the main queue.
  void startClipboardWatch();
  void stopClipboardWatch();
  void poll();
  void applyPhoneClipboard(const std::string& text, bool pasteNow);

  // For tests and diagnostics, on the main queue.
  int64_t lastChangeCount() const { return lastChangeCount_; }
  int64_t ignoreChangeCount() const { return ignoreChangeCount_; }
  bool isWatching() const { return timer_ != nullptr; }

 private:
  explicit ClipboardSync(ClipboardSyncDeps deps) : deps_(std::move(deps)) {}

  ClipboardSyncDeps deps_;
  std::shared_ptr<SessionOutput> output_;
  std::unique_ptr<RepeatingTimer> timer_;
  int64_t lastChangeCount_ = 0;
  int64_t ignoreChangeCount_ = -1;
};

}  // namespace tavlio
