/*
 * Reads an application's menu actions on a work queue and publishes them on the main queue as a
 * numbered list. Each new list gets a new generation, and perform presses an item only when given
 * the current one. The signature, generation and items are shared without a lock, so perform and
 * reset belong on the main queue too.
 */
#include "services/app_actions/app_action_reader.h"

namespace tavlio {

std::shared_ptr<AppActionReader> AppActionReader::create(AppActionReaderDeps deps) {
  return std::shared_ptr<AppActionReader>(new AppActionReader(std::move(deps)));
}

void AppActionReader::refresh(int32_t pid, std::string appName, Completion completion) {
  if (!deps_.apps)
    return;
  deps_.queue->async([weak = weak_from_this(), pid, appName = std::move(appName),
                      completion = std::move(completion)]() mutable {
    if (auto self = weak.lock())
      self->read(pid, std::move(appName), std::move(completion));
  });
}

void AppActionReader::refreshFrontmost(Completion completion) {
  if (!deps_.apps)
    return;
  deps_.queue->async([weak = weak_from_this(), completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self)
      return;
    auto pid = self->deps_.apps->frontmostProcess();
    if (!pid)
      return;
    auto name = self->deps_.apps->applicationName(*pid);
    self->read(*pid, name && !name->empty() ? *name : "App", std::move(completion));
  });
}

void AppActionReader::read(int32_t pid, std::string appName, Completion completion) {
  std::vector<MenuAction> actions;
  // Without a menu bar the list stays empty and is still published if it differs from the last
  // one.
  if (auto bar = deps_.apps->menuBar(pid))
    actions = selectMenuActions(readMenuActions(*bar, deps_.command));
  std::string signature = actionsSignature(appName, actions);
  deps_.mainQueue->async([weak = weak_from_this(), appName = std::move(appName),
                          actions = std::move(actions), signature = std::move(signature),
                          completion = std::move(completion)] {
    auto self = weak.lock();
    if (!self)
      return;
    // Unchanged content reports nullopt and keeps the generation, so indexes already handed out
    // still work.
    if (signature == self->lastSignature_) {
      if (completion)
        completion(std::nullopt);
      return;
    }
    self->lastSignature_ = signature;
    ++self->generation_;
    AppActions published{appName, self->generation_, {}};
    self->items_.clear();
    for (const MenuAction& a : actions) {
      // The index is the list's size before the insertion, so it matches the element's place in
      // items_.
      published.actions.push_back(
          {static_cast<int64_t>(published.actions.size()), a.title, a.menu, a.shortcut});
      self->items_.push_back(a.element);
    }
    if (completion)
      completion(std::move(published));
  });
}

void AppActionReader::perform(int64_t generation, int64_t index) {
  // With generation 4 current, a request for generation 3 is ignored, as its index may now mean
  // another item.
  if (generation != generation_ || index < 0 || static_cast<size_t>(index) >= items_.size())
    return;
  auto item = items_[static_cast<size_t>(index)];
  deps_.queue->async([item] { item->press(); });
}

void AppActionReader::reset() {
  // Forgetting the signature makes the next read publish again; generation_ keeps counting, so old
  // numbers are not reused.
  lastSignature_.clear();
  items_.clear();
}

}  // namespace tavlio
