/*
 * Serves the clipboard from one X thread that sleeps in poll() on two descriptors: the X
 * connection and a pipe that wakes it for queued tasks. Public methods that need the X connection
 * send their work there through call(), so the owned text and the transfers need no lock. Both the
 * main loop and waitFor() dispatch events, so other programs still get answers while a task waits
 * for its own. open() has to succeed before the thread starts, and the destructor joins the thread
 * before it closes the connection.
 */
#include "platform/linux/clipboard/x11_pasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <set>

#include "platform/linux/clipboard/x11_pasteboard_impl.h"
#include "platform/linux/x11/x_connection.h"

namespace tavlio {
namespace {

// Xlib's error handler is per process: errors on our connections (a requestor window that went
// away mid-transfer) are ignored, all others go to the handler that was there before.
std::mutex gErrorLock;
std::set<Display*> gOurDisplays;
XErrorHandler gPreviousHandler = nullptr;
bool gHandlerInstalled = false;

// The lock covers only the lookup, so the earlier handler runs without it.
int onXError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard guard(gErrorLock);
    if (gOurDisplays.count(display))
      return 0;
  }
  return gPreviousHandler ? gPreviousHandler(display, error) : 0;
}

// The handler is installed once per process. A second installation would record onXError as its
// own predecessor, and a foreign error would then recurse without end.
void registerDisplay(Display* display) {
  std::lock_guard guard(gErrorLock);
  gOurDisplays.insert(display);
  if (!gHandlerInstalled) {
    gPreviousHandler = XSetErrorHandler(onXError);
    gHandlerInstalled = true;
  }
}

void unregisterDisplay(Display* display) {
  std::lock_guard guard(gErrorLock);
  gOurDisplays.erase(display);
}

}  // namespace

// Milliseconds on a clock that wall-clock changes don't move, so deadlines hold; 2 s and 500000000
// ns give 2500.
long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The flag is set before the wake byte is written, so the woken loop finds it. The join comes
// before any cleanup because the thread uses the display and the pipe. This also cleans up after a
// failed open(): there is no thread then, and descriptors still at -1 are skipped.
X11Pasteboard::Impl::~Impl() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  if (thread.joinable()) {
    char byte = 0;
    (void)!write(wakeFds[1], &byte, 1);
    thread.join();
  }
  if (display) {
    if (window && !xConnectionBroken(display))
      XDestroyWindow(display, window);
    // Unregistering comes last, so that X errors raised while closing are still ignored.
    closeXConnection(display);
    unregisterDisplay(display);
  }
  for (int fd : wakeFds) {
    if (fd >= 0)
      close(fd);
  }
}

// A failure leaves the members set so far as they are; the destructor releases them.
bool X11Pasteboard::Impl::open(const std::string& displayName) {
  display = openXConnection(displayName);
  if (!display)
    return false;
  registerDisplay(display);
  int errorBase = 0;
  if (!XFixesQueryExtension(display, &fixesEventBase, &errorBase))
    return false;
  // Non-blocking on both ends: run() can read until the pipe is empty, and a writer never stalls
  // on a full pipe, which wakes the thread anyway.
  if (pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
    return false;
  auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  // The order must match the fields of Atoms, since this is positional initialisation.
  atoms = {atom("CLIPBOARD"),
           atom("TARGETS"),
           atom("TIMESTAMP"),
           atom("UTF8_STRING"),
           atom("text/plain;charset=utf-8"),
           atom("text/plain"),
           atom("TEXT"),
           atom("INCR"),
           atom("TAVLIO_SELECTION"),
           atom("TAVLIO_TIMESTAMP"),
           atom(kPasswordManagerHintType),
           atom("MULTIPLE")};
  // An off-screen window that is never mapped; it exists to own the selection and to receive
  // converted data. own() and INCR reads depend on its property events.
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  // Covers a new owner, a destroyed owner window and an owner whose client went away; dispatch()
  // receives all three as XFixesSelectionNotify.
  XFixesSelectSelectionInput(display, window, atoms.clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XFlush(display);
  return true;
}

void X11Pasteboard::Impl::post(std::function<void()> task) {
  {
    std::lock_guard guard(lock);
    tasks.push_back(std::move(task));
  }
  char byte = 1;
  (void)!write(wakeFds[1], &byte, 1);
}

// One round handles events, then tasks, then stale transfers, and sleeps only when nothing is left
// to read.
void X11Pasteboard::Impl::run() {
  for (;;) {
    drainEvents();
    std::deque<std::function<void()>> batch;
    bool stop;
    {
      std::lock_guard guard(lock);
      // Swapping the list out lets tasks run without the lock. The stop flag is read under the
      // same lock, and call() refuses work once it is set, so the final batch holds everything
      // call() accepted.
      batch.swap(tasks);
      stop = stopping;
    }
    // Tasks still queued at the end run too, so that no caller waits for nothing.
    for (auto& task : batch)
      task();
    if (stop)
      return;
    // A broken connection (the X server went away) stays quiet: the thread only runs tasks
    // until it is stopped, answering them from a clipboard it can no longer read.
    const bool broken = xConnectionBroken(display);
    if (!broken) {
      expireIncr();
      XFlush(display);
      // Round trips made by the tasks may have moved events from the socket into Xlib's queue,
      // where poll() can't see them.
      if (XPending(display))
        continue;
    }
    pollfd fds[2] = {{wakeFds[0], POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    // While transfers are open the sleep ends after a second, so that expireIncr() gets its turn;
    // otherwise it lasts until something arrives. A broken connection is left out, since its
    // descriptor could keep waking poll().
    poll(fds, broken ? 1 : 2, broken || outgoing.empty() ? -1 : 1000);
    // Emptying the pipe merges several wakeups into one round. No task is missed, because each is
    // queued before its byte is written.
    if (fds[0].revents & POLLIN) {
      char buffer[64];
      while (read(wakeFds[0], buffer, sizeof buffer) > 0) {
      }
    }
  }
}

void X11Pasteboard::Impl::drainEvents() {
  while (XPending(display)) {
    XEvent event;
    XNextEvent(display, &event);
    dispatch(event);
  }
}

// `out` doubles as scratch space, so it means something only when the result is true. The matching
// event is handed to the caller and not dispatched.
bool X11Pasteboard::Impl::waitFor(const std::function<bool(const XEvent&)>& match,
                                  XEvent& out,
                                  int timeoutMs) {
  // One deadline for the whole wait: unrelated events don't extend it.
  long deadline = monotonicMs() + timeoutMs;
  XFlush(display);
  for (;;) {
    while (XPending(display)) {
      XNextEvent(display, &out);
      if (match(out))
        return true;
      dispatch(out);
    }
    long left = deadline - monotonicMs();
    if (left <= 0)
      return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, int(left));
  }
}

void X11Pasteboard::Impl::dispatch(XEvent& event) {
  if (event.type == fixesEventBase + XFixesSelectionNotify) {
    auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
    if (notify.selection != atoms.clipboard)
      return;
    // Our own ownership was counted when it was taken; a change older than it was superseded.
    if (notify.owner == window && window != None)
      return;
    // With ownership taken at 5000, a change stamped 4990 is skipped and one stamped 5001 is
    // counted.
    if (owned && notify.selection_timestamp != CurrentTime &&
        notify.selection_timestamp <= ownedSince)
      return;
    count.fetch_add(1);
    return;
  }
  switch (event.type) {
    case SelectionRequest:
      serve(event.xselectionrequest);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == atoms.clipboard) {
        // Transfers under way hold their own reference to the text and can still finish.
        owned.reset();
        ownedSince = CurrentTime;
      }
      break;
    case PropertyNotify:
      // In an INCR transfer, the requestor deletes the property to ask for the next piece.
      if (event.xproperty.state == PropertyDelete)
        continueIncr(event.xproperty);
      break;
    default:
      break;
  }
}

// STRING means Latin-1 and text/plain names no charset, so both are offered only for pure ASCII,
// where the bytes are the same as in UTF-8. Empty text counts as ASCII.
std::vector<Atom> X11Pasteboard::Impl::ownTargets() const {
  std::vector<Atom> targets = {atoms.targets, atoms.timestamp, atoms.utf8, atoms.textPlainUtf8,
                               atoms.text};
  bool ascii = owned && std::all_of(owned->begin(), owned->end(),
                                    [](char c) { return (unsigned char)c < 0x80; });
  if (ascii) {
    targets.push_back(XA_STRING);
    targets.push_back(atoms.textPlain);
  }
  return targets;
}

// A reply goes out in every case; its property stays None, which means refusal, unless a branch
// below stores a value.
void X11Pasteboard::Impl::serve(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // Old clients may pass no property; the ICCCM convention is to use the target's name instead.
  Atom property = request.property == None ? request.target : request.property;
  reply.property = None;
  // A request stamped before the ownership began was meant for an earlier owner and is refused.
  bool timely = request.time == CurrentTime || request.time >= ownedSince;
  if (owned && request.selection == atoms.clipboard && timely) {
    std::vector<Atom> targets = ownTargets();
    bool offered = std::find(targets.begin(), targets.end(), request.target) != targets.end();
    if (request.target == atoms.targets) {
      // Xlib takes 32-bit items as an array of longs, and Atom is an unsigned long, so the
      // vector's data fits as it is.
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()), int(targets.size()));
      reply.property = property;
    } else if (request.target == atoms.timestamp) {
      long stamp = long(ownedSince);
      XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      reply.property = property;
    } else if (offered) {
      Atom type = request.target == XA_STRING ? XA_STRING : atoms.utf8;
      if (owned->size() > kIncrChunkBytes) {
        // Selected before the property is written, or the requestor's first deletion could go
        // unseen and the transfer would never start.
        XSelectInput(display, request.requestor, PropertyChangeMask);
        long size = long(owned->size());
        // This announces only the size. The text follows from continueIncr(), piece by piece, out
        // of the reference kept in the new entry, so a later setString() doesn't disturb it.
        XChangeProperty(display, request.requestor, property, atoms.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing.push_back(Outgoing{request.requestor, property, type, owned, 0, monotonicMs()});
        incrServed.fetch_add(1);
      } else {
        XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(owned->data()), int(owned->size()));
      }
      reply.property = property;
    }
  }
  XEvent event{};
  event.xselection = reply;
  XSendEvent(display, request.requestor, False, NoEventMask, &event);
}

// Matches on window and property together, because one requestor may have several transfers open.
void X11Pasteboard::Impl::continueIncr(const XPropertyEvent& event) {
  auto it = std::find_if(outgoing.begin(), outgoing.end(), [&](const Outgoing& o) {
    return o.requestor == event.window && o.property == event.atom;
  });
  if (it == outgoing.end())
    return;
  // The requestor took the last piece: write the next one; a zero-length piece ends it.
  size_t n = std::min(kIncrChunkBytes, it->data->size() - it->offset);
  // A text of 150000 bytes goes out as 65536, 65536, 18928 and finally 0 bytes.
  XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), int(n));
  it->offset += n;
  it->lastActivityMs = monotonicMs();
  if (n == 0) {
    // Copied first, since erase() invalidates the iterator. The window's events are given up only
    // when no other transfer to it remains.
    Window requestor = it->requestor;
    outgoing.erase(it);
    bool more = std::any_of(outgoing.begin(), outgoing.end(),
                            [&](const Outgoing& o) { return o.requestor == requestor; });
    if (!more)
      XSelectInput(display, requestor, NoEventMask);
  }
}

void X11Pasteboard::Impl::expireIncr() {
  long now = monotonicMs();
  std::erase_if(outgoing,
                [&](const Outgoing& o) { return now - o.lastActivityMs > kIncrIdleTimeoutMs; });
}

// Asks the server too, because another program may have taken over while the SelectionClear is
// still queued.
bool X11Pasteboard::Impl::ownsSelection() {
  return owned && XGetSelectionOwner(display, atoms.clipboard) == window;
}

bool X11Pasteboard::Impl::own(const std::string& text) {
  // A server timestamp for the ownership, from a zero-length append to our own window.
  XChangeProperty(display, window, atoms.stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  bool stamped = waitFor(
      [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window &&
               e.xproperty.atom == atoms.stamp;
      },
      event, kOwnerTimeoutMs);
  Time time = stamped ? event.xproperty.time : CurrentTime;
  XSetSelectionOwner(display, atoms.clipboard, window, time);
  // XSetSelectionOwner returns no verdict, and the server ignores a request with an outdated time,
  // so the owner is read back.
  if (XGetSelectionOwner(display, atoms.clipboard) != window)
    return false;
  // Stored only after ownership is confirmed. The change is counted here because dispatch() skips
  // notifications that name our own window.
  owned = std::make_shared<const std::string>(text);
  ownedSince = time;
  count.fetch_add(1);
  return true;
}

std::shared_ptr<X11Pasteboard> X11Pasteboard::create(const std::string& displayName) {
  auto impl = std::make_unique<Impl>();
  if (!impl->open(displayName))
    return nullptr;
  Impl* raw = impl.get();
  // The raw pointer stays valid for the thread's whole life: the destructor of Impl joins it.
  raw->thread = std::thread([raw] { raw->run(); });
  raw->threadId = raw->thread.get_id();
  return std::shared_ptr<X11Pasteboard>(new X11Pasteboard(std::move(impl)));
}

X11Pasteboard::X11Pasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Pasteboard::~X11Pasteboard() = default;

int64_t X11Pasteboard::changeCount() {
  return impl_->count.load();
}

std::vector<std::string> X11Pasteboard::types() {
  Impl* impl = impl_.get();
  return impl->call<std::vector<std::string>>([impl] { return impl->readTypes(); }, {});
}

std::optional<std::string> X11Pasteboard::string() {
  Impl* impl = impl_.get();
  return impl->call<std::optional<std::string>>([impl] { return impl->readString(); },
                                                std::nullopt);
}

bool X11Pasteboard::setString(const std::string& text) {
  Impl* impl = impl_.get();
  // The text is captured by copy, because call() can give up waiting while the task is still
  // queued.
  return impl->call<bool>([impl, text] { return impl->own(text); }, false);
}

int X11Pasteboard::incrementalTransfers() const {
  return impl_->incrServed.load();
}

}  // namespace tavlio
