#include "services/clipboard/clipboard_sync.h"

#include <algorithm>

#include "protocol/json_codec.h"

namespace tavlio {
namespace {

bool isMarked(const std::vector<std::string>& types) {
  for (const char* marker : {kConcealedType, kTransientType, kPasswordManagerHintType}) {
    if (std::find(types.begin(), types.end(), marker) != types.end())
      return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<ClipboardSync> ClipboardSync::create(ClipboardSyncDeps deps) {
  return std::shared_ptr<ClipboardSync>(new ClipboardSync(std::move(deps)));
}

ClipboardSync::~ClipboardSync() {
  if (timer_)
    timer_->cancel();
}

void ClipboardSync::attach(std::shared_ptr<SessionOutput> output) {
  output_ = std::move(output);
}

void ClipboardSync::setPaste(std::function<void()> paste) {
  deps_.serverQueue->async([weak = weak_from_this(), paste = std::move(paste)]() mutable {
    if (auto self = weak.lock())
      self->deps_.paste = std::move(paste);
  });
}

void ClipboardSync::registerRoutes(RouteTable& routes) {
  routes.onRecord<ClipboardItem>(
      MessageType::clipboard,
      [weak = weak_from_this()](const ClipboardItem& item) {
        if (auto self = weak.lock())
          self->applyPhoneClipboard(item.text, item.pasteNow);
      },
      deps_.mainQueue);
}

void ClipboardSync::sessionStarted(bool) {
  deps_.mainQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->startClipboardWatch();
  });
}

void ClipboardSync::connectionClosed() {
  deps_.mainQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->stopClipboardWatch();
  });
}

void ClipboardSync::sessionEnded() {
  connectionClosed();
}

void ClipboardSync::startClipboardWatch() {
  stopClipboardWatch();
  // What is on the clipboard already when the session starts is not sent.
  lastChangeCount_ = deps_.pasteboard->changeCount();
  std::weak_ptr<ClipboardSync> weak = weak_from_this();
  timer_ = std::make_unique<RepeatingTimer>(*deps_.mainQueue, kClipboardPollInterval,
                                            kClipboardPollInterval, [weak] {
                                              if (auto self = weak.lock())
                                                self->poll();
                                            });
}

void ClipboardSync::stopClipboardWatch() {
  if (timer_)
    timer_->cancel();
  timer_.reset();
}

void ClipboardSync::poll() {
  Pasteboard& pasteboard = *deps_.pasteboard;
  if (pasteboard.changeCount() == lastChangeCount_)
    return;
  lastChangeCount_ = pasteboard.changeCount();
  // A skipped change is not retried: the next poll compares against the new count.
  if (lastChangeCount_ == ignoreChangeCount_)
    return;
  if (isMarked(pasteboard.types()))
    return;
  std::optional<std::string> text = pasteboard.string();
  if (!text || text->empty() || text->size() >= kMaxClipboardBytes)
    return;
  if (output_)
    output_->send(MessageType::clipboard, encodeRecord(ClipboardItem{std::move(*text), false}));
}

void ClipboardSync::applyPhoneClipboard(const std::string& text, bool pasteNow) {
  if (!deps_.pasteboard->setString(text))
    return;
  ignoreChangeCount_ = deps_.pasteboard->changeCount();
  if (!pasteNow)
    return;
  deps_.serverQueue->after(kPasteDelay, [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->deps_.paste)
      self->deps_.paste();
  });
}

}  // namespace tavlio
