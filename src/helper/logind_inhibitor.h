// The lid-switch inhibitor: a logind "block" inhibitor on "handle-lid-switch:sleep", held as the
// file descriptor logind hands out and released by closing it. Reaches logind on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set). Not thread-safe: the helper's queue only.
#pragma once

namespace tavlio {

class LogindInhibitor {
 public:
  LogindInhibitor() = default;
  ~LogindInhibitor() { release(); }
  LogindInhibitor(const LogindInhibitor&) = delete;
  LogindInhibitor& operator=(const LogindInhibitor&) = delete;

  // True when the inhibitor is held afterwards (already, or taken now).
  bool hold();
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tavlio
