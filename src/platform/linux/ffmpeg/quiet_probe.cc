/*
 * Drops FFmpeg log messages while the calling thread has a live QuietProbe, and prints the
 * encoder's description when it changes. The first probe installs the callback, which then stays
 * in place.
 */
#include "quiet_probe.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tavlio {

namespace {

// A count, so probes can nest: when the inner of two ends, 1 remains and the thread stays quiet.
thread_local int quietDepth = 0;

void filteredLog(void* context, int level, const char* format, va_list args) {
  if (quietDepth > 0)
    return;
  av_log_default_callback(context, level, format, args);
}

}  // namespace

QuietProbe::QuietProbe() {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(filteredLog); });
  quietDepth += 1;
}

QuietProbe::~QuietProbe() {
  quietDepth -= 1;
}

void announceEncoder(const std::string& description, std::FILE* out) {
  static std::mutex lock;
  static std::string last;
  std::lock_guard<std::mutex> guard(lock);
  if (description == last)
    return;
  last = description;
  std::fprintf(out, "tavlio: screen encoder: %s\n", description.c_str());
  std::fflush(out);
}

}  // namespace tavlio
