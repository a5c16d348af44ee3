// TransferProgress: "NAME: 42%" lines for a long transfer, at most one every half second and only
// when the percentage moved; a transfer that is done within the first half second prints nothing.
// Reads the time from the queue it is given; used on that queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/serial_queue.h"

namespace tavlio {

inline constexpr double kProgressInterval = 0.5;

class TransferProgress {
 public:
  // `print` receives each line (the commands send it to stderr).
  TransferProgress(const SerialQueue& clock,
                   std::string label,
                   std::function<void(const std::string&)> print);

  // `total` may be 0 or unknown (negative): then the byte count is shown instead.
  void update(int64_t done, int64_t total);
  // The last line ("NAME: 100%"), when an earlier line was printed.
  void finish();
  int linesPrinted() const { return lines_; }

 private:
  std::string line(int64_t done, int64_t total) const;

  const SerialQueue& clock_;
  std::string label_;
  std::function<void(const std::string&)> print_;
  double last_;
  std::string lastText_;
  int lines_ = 0;
  bool finished_ = false;
};

}  // namespace tavlio
