// Hardware encoders are probed by opening them, and a machine without one makes FFmpeg and
// libva explain why on standard error ("No VA display found ...", "Cannot load
// libcuda.so.1"). While a QuietProbe lives, FFmpeg's messages from this thread are dropped;
// libva's own come through the same path (FFmpeg installs libva's error and info callbacks on
// the displays it opens), so no environment variable is needed. Messages from other threads
// and outside probes go to FFmpeg's default output unchanged.
// announceEncoder() prints one line naming the encoder in use, once per change.
#pragma once

#include <cstdio>
#include <string>

namespace tavlio {

class QuietProbe {
 public:
  QuietProbe();
  ~QuietProbe();
  QuietProbe(const QuietProbe&) = delete;
  QuietProbe& operator=(const QuietProbe&) = delete;
};

// Prints "tavlio: screen encoder: <description>" to `out` unless it was the last one printed.
void announceEncoder(const std::string& description, std::FILE* out = stderr);

}  // namespace tavlio
