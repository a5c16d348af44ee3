// handleInput to arrival at an X client (median and p99 of pointer moves), and text typing
// throughput (characters per second, ASCII and off-keyboard Unicode). Needs DISPLAY.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/asio_queue.h"
#include "platform/linux/xtest/xtest_input_sink.h"
#include "screen/input/input_injector.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavlio {
namespace {

using Clock = std::chrono::steady_clock;

struct Client {
  Display* display = XOpenDisplay(nullptr);
  Window window = 0;
  Client() {
    if (!display)
      return;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 800, 600, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | PointerMotionMask | StructureNotifyMask);
    XMapRaised(display, window);
    next([](XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
  }
  ~Client() {
    if (display)
      XCloseDisplay(display);
  }
  bool next(const std::function<bool(XEvent&)>& want) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == MappingNotify)
          XRefreshKeyboardMapping(&e.xmapping);
        if (want(e))
          return true;
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 50);
    }
    return false;
  }
};

bool needDisplay(benchmark::State& state) {
  const char* d = std::getenv("DISPLAY");
  if (d && *d)
    return true;
  state.SkipWithError("DISPLAY is not set");
  return false;
}

void BM_MoveToClient(benchmark::State& state) {
  if (!needDisplay(state))
    return;
  Client client;
  std::shared_ptr<XTestInputSink> sink = XTestInputSink::open({});
  auto queue = std::make_shared<AsioQueue>("bench", false);
  InputInjector injector({queue, queue, sink,
                          [] {
                            return std::optional<Rect>(Rect{0, 0, 800, 600});
                          },
                          nullptr});
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    int pixel = 100 + (i++ % 500);  // a new pixel each time, so every move is an X motion
    double x = pixel / 800.0;
    auto start = Clock::now();
    injector.handleInput(MoveAbsolute{x, 0.5});
    int want = pixel;
    bool arrived =
        client.next([&](XEvent& e) { return e.type == MotionNotify && e.xmotion.x_root == want; });
    if (!arrived) {
      state.SkipWithError("a move did not arrive");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  if (micros.empty())
    return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_MoveToClient)->Iterations(500);

void typeAndCount(benchmark::State& state, const std::string& text, size_t characters) {
  if (!needDisplay(state))
    return;
  Client client;
  std::shared_ptr<XTestInputSink> sink = XTestInputSink::open({});
  auto queue = std::make_shared<AsioQueue>("bench", false);
  InputInjector injector({queue, queue, sink, [] { return std::optional<Rect>(); }, nullptr});
  for (auto _ : state) {
    injector.handleInput(TextEvent{text});
    size_t seen = 0;
    if (!client.next([&](XEvent& e) {
          if (e.type != KeyPress)
            return false;
          KeySym k;
          char buffer[8];
          XLookupString(&e.xkey, buffer, sizeof(buffer), &k, nullptr);
          return !IsModifierKey(k) && ++seen == characters;
        })) {
      state.SkipWithError("typed text did not arrive");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * characters));
  state.counters["spare_codes"] = static_cast<double>(sink->spareCodes());
}

void BM_TypeAscii(benchmark::State& state) {
  typeAndCount(state, "The quick brown fox jumps over the lazy dog 0123456789!", 55);
}
BENCHMARK(BM_TypeAscii)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TypeUnicode(benchmark::State& state) {
  // 20 characters that are on no keyboard map: every one goes through a lent keycode.
  typeAndCount(state,
               "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A"
               "\xE2\x9C\x93\xE2\x9C\x94\xE2\x9C\x95\xE2\x9C\x96\xE2\x9C\x97"
               "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE4\xB8\xAD\xE6\x96\x87"
               "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xB1",
               20);
}
BENCHMARK(BM_TypeUnicode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavlio

BENCHMARK_MAIN();
