// Input end to end against a running host: a paired phone session on loopback sends `input`
// messages, and an X client on the host's display (a window over the whole screen, with the
// keyboard focus) stamps each event's arrival. Both clocks are this machine's CLOCK_MONOTONIC.
//   PointerMoveLatency  moveAbsolute handed to the phone's socket -> MotionNotify at the client
//   KeyPressLatency     key down handed to the socket -> KeyPress at the client
//   TextThroughput/N    N characters in `text` messages -> the last character's KeyPress
//                       (ASCII on the keyboard, and CJK through lent spare keycodes)
// Prints the median and p99 of the latencies (goal: median under 1 ms) and characters per
// second; never fails. run_input_e2e_bench.py starts the desktop, the host and the pairing:
//   bench_input_e2e --port N --identity PATH [benchmark flags]
#include <benchmark/benchmark.h>
#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "base/asio_queue.h"
#include "phone/known_hosts.h"
#include "phone/phone_client.h"
#include "phone/phone_identity.h"
#include "phone/tcp_client_stream.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kEventLimit = std::chrono::seconds(2);
constexpr size_t kGiveUpAfterLost = 5;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The X client that sees the host's events.
class Probe {
 public:
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_)
      return false;
    int screen = DefaultScreen(display_);
    width_ = DisplayWidth(display_, screen);
    height_ = DisplayHeight(display_, screen);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = PointerMotionMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, unsigned(width_),
                            unsigned(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(display_, window_);
    next([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    for (KeySym s : {XK_Shift_L, XK_Shift_R})
      if (KeyCode c = XKeysymToKeycode(display_, s))
        shiftCodes_.push_back(c);
    return true;
  }
  ~Probe() {
    if (display_)
      XCloseDisplay(display_);
  }
  int width() const { return width_; }
  int height() const { return height_; }
  bool isShift(unsigned code) const {
    return std::find(shiftCodes_.begin(), shiftCodes_.end(), code) != shiftCodes_.end();
  }
  void focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // Waits for an event `want` accepts; its arrival time, or nullopt after kEventLimit.
  std::optional<Clock::time_point> next(const std::function<bool(const XEvent&)>& want) {
    auto deadline = Clock::now() + kEventLimit;
    while (true) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        auto at = Clock::now();
        if (e.type == MappingNotify)
          XRefreshKeyboardMapping(&e.xmapping);
        if (want(e))
          return at;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, int(left.count()) + 1);
    }
  }
  // Drops what is queued.
  void drain() {
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MappingNotify)
        XRefreshKeyboardMapping(&e.xmapping);
    }
  }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<KeyCode> shiftCodes_;
};

// A phone session on its own queue thread.
class Phone {
 public:
  std::string start(uint16_t port, const std::string& identityPath) {
    bool created = false;
    auto identity = PhoneIdentity::loadOrCreate(identityPath, "bench-phone", &created);
    if (!identity)
      return identity.error();
    if (created)
      return "no paired identity at " + identityPath;
    auto pins = KnownHosts::load(knownHostsPathFor(identityPath));
    if (!pins)
      return pins.error();
    auto knownHosts = std::make_shared<KnownHosts>(std::move(*pins));
    std::promise<std::string> ready;
    auto result = ready.get_future();
    queue_ = std::make_shared<AsioQueue>("phone");
    queue_->sync([&] {
      auto stream = std::make_unique<TcpClientStream>(*queue_, "127.0.0.1", port);
      client_ = PhoneClient::create(std::move(stream), queue_, *identity, knownHosts);
      client_->onPairingCode = [&ready, this](const std::string&) {
        if (!answered_) {
          answered_ = true;
          ready.set_value("the host does not know this phone (pair it first)");
        }
      };
      client_->onFailed = [&ready, this](const PhoneFailure& f) {
        if (!answered_) {
          answered_ = true;
          ready.set_value(describe(f));
        }
      };
      client_->onAuthorized = [&ready, this](const Authorized&) {
        if (!answered_) {
          answered_ = true;
          ready.set_value("");
        }
        PhoneClient* c = client_.get();
        pinger_ = std::make_unique<RepeatingTimer>(*queue_, 1.0, 1.0,
                                                   [c] { c->send(MessageType::ping, {}); });
      };
      client_->onMessage = [this](MessageType type, const Bytes&) {
        if (type == MessageType::streamInfo && !streaming_) {
          streaming_ = true;
          streamReady_.set_value();
        }
      };
      client_->start();
    });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      queue_->sync([this] { answered_ = true; });  // the callbacks leave `ready` alone from now
      if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return "not authorized by the host within 30 s";
    }
    return result.get();
  }

  // Asks for the main display's stream (mirrored: the probe's window covers that display) and
  // waits for streamInfo. Idempotent; false when the stream does not start.
  bool startStream() {
    if (!streamAsked_) {
      streamAsked_ = true;
      streamStarted_ = streamReady_.get_future();
      queue_->sync([this] {
        client_->sendRecord(
            MessageType::sessionConfig,
            SessionConfig{1280, 800, 1, 30, PictureQuality::automatic, false, ScreenMode::mirror});
      });
    }
    return streamStarted_.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  ~Phone() {
    if (!queue_)
      return;
    queue_->sync([this] {
      pinger_.reset();
      if (client_) {
        client_->onPairingCode = nullptr;
        client_->onFailed = nullptr;
        client_->onMessage = nullptr;
        client_->close();
      }
      client_.reset();
    });
    queue_->stop();
  }
  // Hands one input event to the socket; returns when it was handed over.
  Clock::time_point send(const InputEvent& event) {
    Bytes payload = encodeRecord(event);
    Clock::time_point at;
    queue_->sync([&] {
      at = Clock::now();
      client_->send(MessageType::input, payload);
    });
    return at;
  }

 private:
  std::shared_ptr<AsioQueue> queue_;
  std::shared_ptr<PhoneClient> client_;
  std::unique_ptr<RepeatingTimer> pinger_;
  bool answered_ = false;
  bool streaming_ = false;  // on the queue
  std::promise<void> streamReady_;
  bool streamAsked_ = false;  // on the benchmark's thread
  std::future<void> streamStarted_;
};

Probe* gProbe = nullptr;
Phone* gPhone = nullptr;
std::map<std::string, std::vector<double>> gLatencies;  // seconds, per benchmark
std::map<std::string, double> gCharsPerSecond;
std::map<std::string, size_t> gLost;

// With range(0) == 1 the host streams the screen meanwhile (as in a real session: the moving
// cursor then also makes the capture grab frames); with 0 nothing but input runs.
bool prepareStream(benchmark::State& state) {
  if (state.range(0) == 0)
    return true;
  if (gPhone->startStream())
    return true;
  state.SkipWithError("the host did not start the stream");
  return false;
}

std::string label(const char* what, benchmark::State& state) {
  return std::string(what) + (state.range(0) ? " streaming" : " no stream");
}

void pointerMoveLatency(benchmark::State& state) {
  if (!prepareStream(state))
    return;
  const std::string name = label("pointer move", state);
  auto& samples = gLatencies[name];
  int i = 0;
  for (auto _ : state) {
    // Whole pixels on a path that never repeats the previous one.
    int px = 100 + (i * 7) % (gProbe->width() - 200);
    int py = 100 + (i * 13) % (gProbe->height() - 200);
    ++i;
    double fx = (px + 0.25) / gProbe->width(), fy = (py + 0.25) / gProbe->height();
    auto sent = gPhone->send(MoveAbsolute{fx, fy});
    auto arrived = gProbe->next([&](const XEvent& e) {
      return e.type == MotionNotify && std::abs(e.xmotion.x_root - px) <= 1 &&
             std::abs(e.xmotion.y_root - py) <= 1;
    });
    if (!arrived) {
      if (++gLost[name] >= kGiveUpAfterLost) {
        state.SkipWithError("pointer moves do not arrive at the X client");
        break;
      }
      state.SetIterationTime(seconds(kEventLimit));
      continue;
    }
    double latency = seconds(*arrived - sent);
    samples.push_back(latency);
    state.SetIterationTime(latency);
  }
}

void keyPressLatency(benchmark::State& state) {
  if (!prepareStream(state))
    return;
  const std::string name = label("key press", state);
  auto& samples = gLatencies[name];
  constexpr uint16_t kKeyCodeA = 0;
  gProbe->focus();
  gProbe->drain();
  for (auto _ : state) {
    auto sent = gPhone->send(KeyEvent{kKeyCodeA, true, 0});
    auto arrived = gProbe->next([](const XEvent& e) { return e.type == KeyPress; });
    gPhone->send(KeyEvent{kKeyCodeA, false, 0});
    gProbe->next([](const XEvent& e) { return e.type == KeyRelease; });
    if (!arrived) {
      if (++gLost[name] >= kGiveUpAfterLost) {
        state.SkipWithError("key presses do not arrive at the X client");
        break;
      }
      state.SetIterationTime(seconds(kEventLimit));
      continue;
    }
    double latency = seconds(*arrived - sent);
    samples.push_back(latency);
    state.SetIterationTime(latency);
  }
}

// `unit` repeated to `count` code points, sent as `text` messages of 40 code points at most.
void textThroughput(benchmark::State& state, const char* kind, const std::u32string& unit) {
  if (!prepareStream(state))
    return;
  const std::string name = label(kind, state);
  const size_t count = size_t(state.range(1));
  std::u32string text;
  while (text.size() < count)
    text += unit;
  text.resize(count);
  std::vector<std::string> messages;
  for (size_t at = 0; at < text.size(); at += 40) {
    std::string utf8;
    for (char32_t c : text.substr(at, 40)) {
      if (c < 0x80) {
        utf8 += char(c);
      } else if (c < 0x800) {
        utf8 += char(0xC0 | (c >> 6));
        utf8 += char(0x80 | (c & 0x3F));
      } else {
        utf8 += char(0xE0 | (c >> 12));
        utf8 += char(0x80 | ((c >> 6) & 0x3F));
        utf8 += char(0x80 | (c & 0x3F));
      }
    }
    messages.push_back(utf8);
  }
  gProbe->focus();
  gProbe->drain();
  for (auto _ : state) {
    auto sent = gPhone->send(TextEvent{messages[0]});
    for (size_t m = 1; m < messages.size(); ++m)
      gPhone->send(TextEvent{messages[m]});
    size_t seen = 0;
    std::optional<Clock::time_point> last;
    while (seen < count) {
      auto at = gProbe->next(
          [](const XEvent& e) { return e.type == KeyPress && !gProbe->isShift(e.xkey.keycode); });
      if (!at)
        break;
      last = at;
      ++seen;
    }
    gLost[name] += count - seen;
    double elapsed = last ? seconds(*last - sent) : seconds(kEventLimit);
    state.SetIterationTime(elapsed);
    if (seen && elapsed > 0)
      gCharsPerSecond[name] = std::max(gCharsPerSecond[name], double(seen) / elapsed);
    gProbe->drain();
  }
  state.counters["chars_per_second"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void printFigures() {
  std::printf("\nInput end to end (phone socket -> X client, this machine's monotonic clock)\n");
  for (const auto& [name, samples] : gLatencies) {
    double median = percentile(samples, 0.5), p99 = percentile(samples, 0.99);
    std::printf(
        "latency %-23s median %7.0f us  p99 %7.0f us  (%zu samples, %zu lost)  goal: "
        "median under 1000 us%s\n",
        name.c_str(), median * 1e6, p99 * 1e6, samples.size(), gLost[name],
        samples.empty() ? "  not measured"
        : median < 1e-3 ? ""
                        : "  above goal");
  }
  for (const auto& [name, rate] : gCharsPerSecond)
    std::printf("typing  %-23s %8.0f characters per second (%zu characters lost)\n", name.c_str(),
                rate, gLost[name]);
}

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  using namespace tavlio;
  benchmark::Initialize(&argc, argv);
  int port = 0;
  std::string identity;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc)
      port = std::atoi(argv[++i]);
    else if (a == "--identity" && i + 1 < argc)
      identity = argv[++i];
  }
  if (port <= 0 || port > 65535 || identity.empty()) {
    std::printf(
        "bench_input_e2e needs a running host and a phone paired with it:\n"
        "  bench_input_e2e --port N --identity PATH [benchmark flags]\n"
        "(run_input_e2e_bench.py sets both up on a private desktop). Nothing measured.\n");
    return 0;
  }
  Probe probe;
  if (!probe.open()) {
    std::printf("bench_input_e2e: no X display (DISPLAY); nothing measured\n");
    return 0;
  }
  Phone phone;
  if (std::string error = phone.start(uint16_t(port), identity); !error.empty()) {
    std::printf("bench_input_e2e: %s; nothing measured\n", error.c_str());
    return 0;
  }
  gProbe = &probe;
  gPhone = &phone;
  // Everything without the stream first: once started, the stream runs to the session's end.
  for (int64_t streaming : {0, 1}) {
    benchmark::RegisterBenchmark("PointerMoveLatency", pointerMoveLatency)
        ->ArgName("streaming")
        ->Arg(streaming)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(2000);
    benchmark::RegisterBenchmark("KeyPressLatency", keyPressLatency)
        ->ArgName("streaming")
        ->Arg(streaming)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(1000);
    benchmark::RegisterBenchmark(
        "TextThroughput/ascii",
        [](benchmark::State& s) { textThroughput(s, "ascii", U"the quick brown fox 0123456789 "); })
        ->ArgNames({"streaming", "chars"})
        ->Args({streaming, 2000})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark(
        "TextThroughput/cjk",
        [](benchmark::State& s) { textThroughput(s, "cjk", U"\u65e5\u672c\u8a9e\u6587\u5b57"); })
        ->ArgNames({"streaming", "chars"})
        ->Args({streaming, 300})
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::RunSpecifiedBenchmarks();
  printFigures();
  benchmark::Shutdown();
  return 0;
}
