/*
 * Keeps the clipboard in memory behind one mutex that each call holds for its whole body, so text,
 * types and change count move together. Both ways of writing raise the count by one, even for
 * equal text. Content reads raise their own counters but changeCount() raises none, so a poll that
 * stops at the count leaves both at zero.
 */
#include "platform/sim/pasteboard/sim_pasteboard.h"

namespace tavlio {

void SimPasteboard::copy(std::optional<std::string> text, std::vector<std::string> types) {
  std::lock_guard guard(lock_);
  text_ = std::move(text);
  types_ = std::move(types);
  ++changeCount_;
}

void SimPasteboard::setWritable(bool writable) {
  std::lock_guard guard(lock_);
  writable_ = writable;
}

int SimPasteboard::typeReads() const {
  std::lock_guard guard(lock_);
  return typeReads_;
}

int SimPasteboard::stringReads() const {
  std::lock_guard guard(lock_);
  return stringReads_;
}

int64_t SimPasteboard::changeCount() {
  std::lock_guard guard(lock_);
  return changeCount_;
}

std::vector<std::string> SimPasteboard::types() {
  std::lock_guard guard(lock_);
  ++typeReads_;
  return types_;
}

std::optional<std::string> SimPasteboard::string() {
  std::lock_guard guard(lock_);
  ++stringReads_;
  return text_;
}

bool SimPasteboard::setString(const std::string& text) {
  std::lock_guard guard(lock_);
  // A refused write changes nothing, not even the count.
  if (!writable_)
    return false;
  text_ = text;
  types_ = {"public.utf8-plain-text"};
  ++changeCount_;
  return true;
}

}  // namespace tavlio
