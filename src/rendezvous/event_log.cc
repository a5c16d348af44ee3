/*
 * Builds each event as one complete JSON line before taking the lock, so threads contend only for
 * the write and flush.
 */
#include "rendezvous/event_log.h"

namespace tavlio::rendezvous {

void EventLog::event(const std::string& name, nlohmann::json fields) {
  if (!out_)
    return;
  nlohmann::json line = nlohmann::json::object();
  line["t"] = clock_.unixNow();
  line["event"] = name;
  for (auto& [key, value] : fields.items())
    line[key] = value;
  // Invalid UTF-8 is replaced, where dump's default handler would throw.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}

std::string shortRoom(const std::string& room) {
  return room.substr(0, 12);
}

}  // namespace tavlio::rendezvous
