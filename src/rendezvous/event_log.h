// EventLog: the service's structured log, one JSON object per line ({"t", "event", ...fields}).
// Callers pass only what may be read by whoever reads the log: never a signature, a TURN
// secret or credential, or relayed data. Thread-safe.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/wall_clock.h"

namespace tavlio::rendezvous {

class EventLog {
 public:
  EventLog(FILE* out, const WallClock& clock) : out_(out), clock_(clock) {}
  void event(const std::string& name, nlohmann::json fields = nlohmann::json::object());

 private:
  FILE* out_;
  const WallClock& clock_;
  std::mutex mutex_;
};

// The first 12 characters of a room identifier: enough to follow one room through the log.
std::string shortRoom(const std::string& room);

}  // namespace tavlio::rendezvous
