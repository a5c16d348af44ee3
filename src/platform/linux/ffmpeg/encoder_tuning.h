// How the software H.264 encoder is set up for a picture size, a frame rate and the cores the
// host may use: the libx264 preset, its slice-thread count and the rate-control buffer. Pure
// functions, apart from usableCores() which reads the calling thread's CPU affinity.
#pragma once

#include <cstdint>

namespace tavlio {

struct SoftwareEncoderTuning {
  const char* preset;  // a libx264 preset name
  int threads;         // slice threads, at least 1
};

// "ultrafast" from 1920 x 1080 at 30 fps upwards (by pixel rate) or on two cores or fewer,
// "superfast" otherwise. Threads: about one per 270 picture rows (so each slice keeps enough
// macroblock rows to be worth a thread), at most 8, and no more than the cores minus one kept
// for capture (all of them when there are only one or two).
SoftwareEncoderTuning softwareEncoderTuning(int width, int height, int fps, int cores);

// The rate-control (VBV) buffer: one frame's worth of bits at `bitrate`, so that any frame
// leaves within one frame interval on a link of that rate.
int64_t vbvBufferBits(int64_t bitrate, int fps);

// The cores this process may run on (its CPU affinity, which taskset and cgroups narrow), or
// the machine's count when that cannot be read; at least 1.
int usableCores();

}  // namespace tavlio
