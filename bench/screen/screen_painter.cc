// bench_screen_painter: the busy desktop the screen benchmarks stream. One full-screen window
// showing, every frame,
//   - a terminal on the left half that scrolls one line of text per frame;
//   - a "video" on the right: a coloured mosaic sliding sideways with blocks bouncing over it;
//   - the clock strip (clock_strip.h) in the top-left corner, painted last with the time the
//     frame was finished, in one request so that no grab sees it half drawn.
// Usage: bench_screen_painter [--fps N] [--seconds S]   (DISPLAY names the X display;
// default 60 fps, until SIGTERM). SIGSTOP/SIGCONT freeze and resume the picture.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "clock_strip.h"

namespace {

using tavlio::bench::kStripBits;
using tavlio::bench::kStripBlock;
using tavlio::bench::kStripHeight;
using tavlio::bench::kStripWidth;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) {
  stopRequested = 1;
}

uint32_t nextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

const char* const kWords[] = {"build", "frame",  "delta",  "socket", "encode", "render", "queue",
                              "pixel", "stream", "commit", "kernel", "thread", "signal", "cache"};

class Painter {
 public:
  bool open() {
    d_ = XOpenDisplay(nullptr);
    if (!d_)
      return false;
    screen_ = DefaultScreen(d_);
    w_ = DisplayWidth(d_, screen_);
    h_ = DisplayHeight(d_, screen_);
    if (w_ < kStripWidth || h_ < 240) {
      std::fprintf(stderr, "bench_screen_painter: the screen is too small (%dx%d)\n", w_, h_);
      return false;
    }
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x101010;
    win_ = XCreateWindow(d_, RootWindow(d_, screen_), 0, 0, unsigned(w_), unsigned(h_), 0,
                         CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, win_);
    gc_ = XCreateGC(d_, win_, 0, nullptr);
    font_ = XLoadQueryFont(d_, "fixed");
    if (font_)
      XSetFont(d_, gc_, font_->fid);
    makeMosaic();
    makeStrip();
    XSync(d_, False);
    return true;
  }

  ~Painter() {
    if (!d_)
      return;
    if (strip_) {
      strip_->data = nullptr;  // owned by stripPixels_
      XDestroyImage(strip_);
    }
    if (mosaic_)
      XFreePixmap(d_, mosaic_);
    if (font_)
      XFreeFont(d_, font_);
    XFreeGC(d_, gc_);
    XDestroyWindow(d_, win_);
    XCloseDisplay(d_);
  }

  void paint() {
    ++step_;
    paintTerminal();
    paintVideo();
    paintStrip(tavlio::bench::monotonicMicros());
    XSync(d_, False);
  }

 private:
  // Terminal: left half, below the strip.
  void paintTerminal() {
    const int top = kStripHeight + 16, left = 0, width = w_ / 2, line = 14;
    const int height = (h_ - top) / line * line;
    XCopyArea(d_, win_, win_, gc_, left, top + line, unsigned(width), unsigned(height - line), left,
              top);
    XSetForeground(d_, gc_, 0x000000);
    XFillRectangle(d_, win_, gc_, left, top + height - line, unsigned(width), unsigned(line));
    std::string text = "$ " + std::to_string(step_) + " ";
    while (int(text.size()) < width / 7 - 2)
      text += std::string(kWords[nextRandom(random_) % 14]) + " ";
    XSetForeground(d_, gc_, 0xc0c0c0);
    XDrawString(d_, win_, gc_, left + 4, top + height - 3, text.c_str(), int(text.size()));
  }

  // Video: right half, middle; the mosaic slides 6 px a frame, three blocks bounce over it.
  void paintVideo() {
    const int vx = w_ / 2, vy = h_ / 4, vw = w_ - w_ / 2, vh = h_ / 2;
    const int shift = (step_ * 6) % vw;
    XCopyArea(d_, mosaic_, win_, gc_, shift, 0, unsigned(vw), unsigned(vh), vx, vy);
    for (int i = 0; i < 3; ++i) {
      const int size = 60 + 30 * i;
      const int spanX = vw - size, spanY = vh - size;
      const int px = (step_ * (9 + 4 * i)) % (2 * spanX);
      const int py = (step_ * (5 + 3 * i)) % (2 * spanY);
      XSetForeground(d_, gc_, i == 0 ? 0xe04020 : i == 1 ? 0x20c060 : 0x3070f0);
      XFillRectangle(d_, win_, gc_, vx + (px < spanX ? px : 2 * spanX - px),
                     vy + (py < spanY ? py : 2 * spanY - py), unsigned(size), unsigned(size));
    }
  }

  void paintStrip(uint64_t micros) {
    const uint64_t word = tavlio::bench::stripWord(micros);
    for (int bit = 0; bit < kStripBits; ++bit) {
      const uint32_t pixel = (word >> bit) & 1 ? 0xffffff : 0x000000;
      for (int y = 0; y < kStripBlock; ++y)
        for (int x = 0; x < kStripBlock; ++x)
          stripPixels_[size_t(y) * kStripWidth + size_t(bit * kStripBlock + x)] = pixel;
    }
    XPutImage(d_, win_, gc_, strip_, 0, 0, tavlio::bench::kStripOriginX,
              tavlio::bench::kStripOriginY, kStripWidth, kStripHeight);
  }

  // Twice the video's width, so any horizontal slice of it is one copy.
  void makeMosaic() {
    const int vw = w_ - w_ / 2, vh = h_ / 2, cell = 8;
    mosaic_ = XCreatePixmap(d_, win_, unsigned(2 * vw), unsigned(vh),
                            unsigned(DefaultDepth(d_, screen_)));
    for (int y = 0; y < vh; y += cell) {
      for (int x = 0; x < vw; x += cell) {
        // Smooth gradients with a little noise: like video, neither flat nor random.
        const uint32_t r = uint32_t(128 + 100 * x / vw + nextRandom(random_) % 24) & 0xff;
        const uint32_t g = uint32_t(60 + 150 * y / vh + nextRandom(random_) % 24) & 0xff;
        const uint32_t b = uint32_t(200 - 120 * (x + y) / (vw + vh) + nextRandom(random_) % 24);
        XSetForeground(d_, gc_, (r << 16) | (g << 8) | (b & 0xff));
        XFillRectangle(d_, mosaic_, gc_, x, y, cell, cell);
        XFillRectangle(d_, mosaic_, gc_, x + vw, y, cell, cell);
      }
    }
  }

  void makeStrip() {
    stripPixels_.assign(size_t(kStripWidth) * kStripHeight, 0);
    strip_ = XCreateImage(d_, DefaultVisual(d_, screen_), unsigned(DefaultDepth(d_, screen_)),
                          ZPixmap, 0, reinterpret_cast<char*>(stripPixels_.data()), kStripWidth,
                          kStripHeight, 32, kStripWidth * 4);
  }

  Display* d_ = nullptr;
  int screen_ = 0;
  int w_ = 0, h_ = 0;
  Window win_ = 0;
  GC gc_{};
  XFontStruct* font_ = nullptr;
  Pixmap mosaic_ = 0;
  XImage* strip_ = nullptr;
  std::vector<uint32_t> stripPixels_;
  int step_ = 0;
  uint32_t random_ = 0x9e3779b9u;
};

void usage(FILE* to) {
  std::fprintf(to,
               "usage: bench_screen_painter [--fps N] [--seconds S]\n"
               "Paints a scrolling terminal, a moving video region and a clock strip on $DISPLAY\n"
               "N times a second (default 60) for S seconds (default: until SIGTERM).\n");
}

}  // namespace

int main(int argc, char** argv) {
  double fps = 60, seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    if ((a == "--fps" || a == "--seconds") && i + 1 < argc) {
      char* end = nullptr;
      const double v = std::strtod(argv[++i], &end);
      if (*end || v < 0 || (a == "--fps" && (v < 1 || v > 240))) {
        std::fprintf(stderr, "bench_screen_painter: bad value for %s: %s\n", a.c_str(), argv[i]);
        return 2;
      }
      (a == "--fps" ? fps : seconds) = v;
      continue;
    }
    usage(stderr);
    return 2;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  Painter painter;
  if (!painter.open()) {
    std::fprintf(stderr, "bench_screen_painter: cannot open the X display\n");
    return 1;
  }
  const uint64_t period = uint64_t(1e9 / fps);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const uint64_t end = seconds > 0 ? tavlio::bench::monotonicMicros() + uint64_t(seconds * 1e6) : 0;
  std::printf("painting\n");
  std::fflush(stdout);
  while (!stopRequested && (!end || tavlio::bench::monotonicMicros() < end)) {
    painter.paint();
    uint64_t ns = uint64_t(next.tv_nsec) + period;
    next.tv_sec += time_t(ns / 1'000'000'000u);
    next.tv_nsec = long(ns % 1'000'000'000u);
    // After a SIGSTOP (or a stall) carry on from now instead of painting the missed frames.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec + 1)
      next = now;
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  return 0;
}
