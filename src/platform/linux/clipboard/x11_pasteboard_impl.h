// Internal to X11Pasteboard: the state its X thread owns. Everything here except `count`,
// `incrServed` and the task list is touched on the X thread only.
#pragma once

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/clipboard/x11_pasteboard.h"

namespace tavlio {

// Texts above this are served in INCR pieces of this size.
inline constexpr size_t kIncrChunkBytes = 65536;
// How long to wait for another clipboard owner at each step.
inline constexpr int kOwnerTimeoutMs = 2000;
// An INCR transfer whose requestor stays silent this long is dropped.
inline constexpr int kIncrIdleTimeoutMs = 10000;

struct X11Pasteboard::Impl {
  Display* display = nullptr;
  Window window = 0;
  int fixesEventBase = 0;
  int wakeFds[2] = {-1, -1};
  std::thread thread;
  std::thread::id threadId;

  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;

  std::atomic<int64_t> count{1};
  std::atomic<int> incrServed{0};

  struct Atoms {
    Atom clipboard, targets, timestamp, utf8, textPlainUtf8, textPlain, text, incr, property, stamp,
        hint, multiple;
  } atoms{};

  // The text this program owns the selection with.
  std::shared_ptr<const std::string> owned;
  Time ownedSince = CurrentTime;

  struct Outgoing {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    long lastActivityMs = 0;
  };
  std::vector<Outgoing> outgoing;

  ~Impl();
  bool open(const std::string& displayName);
  void run();
  void post(std::function<void()> task);
  // Runs `fn` on the X thread and waits for it; `fallback` when the thread is gone.
  template <typename T>
  T call(std::function<T()> fn, T fallback);

  // Dispatches every queued event.
  void drainEvents();
  void dispatch(XEvent& event);
  // Waits until an event satisfying `match` arrives, dispatching the others; false on timeout.
  bool waitFor(const std::function<bool(const XEvent&)>& match, XEvent& out, int timeoutMs);
  void serve(const XSelectionRequestEvent& request);
  void continueIncr(const XPropertyEvent& event);
  void expireIncr();
  bool own(const std::string& text);
  bool ownsSelection();

  // Reading (x11_selection_reader.cc).
  struct Converted {
    Atom type = None;
    int format = 8;
    std::string bytes;
  };
  std::optional<Converted> convert(Atom target);
  std::vector<std::string> readTypes();
  std::optional<std::string> readString();
  std::vector<Atom> ownTargets() const;
};

long monotonicMs();

template <typename T>
T X11Pasteboard::Impl::call(std::function<T()> fn, T fallback) {
  if (std::this_thread::get_id() == threadId)
    return fn();
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<T> result;
    bool finished = false;
  };
  auto shared = std::make_shared<Shared>();
  {
    std::lock_guard guard(lock);
    if (stopping)
      return fallback;
    tasks.push_back([shared, fn = std::move(fn)] {
      T result = fn();
      std::lock_guard guard(shared->lock);
      shared->result = std::move(result);
      shared->finished = true;
      shared->done.notify_all();
    });
  }
  char byte = 1;
  (void)!write(wakeFds[1], &byte, 1);
  std::unique_lock wait(shared->lock);
  // Every step on the X thread is bounded; the generous limit only guards against a lost thread.
  shared->done.wait_for(wait, std::chrono::seconds(60), [&] { return shared->finished; });
  return shared->result ? std::move(*shared->result) : fallback;
}

}  // namespace tavlio
