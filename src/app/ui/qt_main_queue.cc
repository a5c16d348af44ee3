/*
 * Runs closures on the Qt event loop's thread by posting them to a context object that lives
 * there. async() is the base: sync() waits on top of it, and after() posts in the same way and
 * then starts a timer. All share one stopped flag, which is tested when work is handed in and
 * again just before it runs, so work queued before stop() is dropped.
 */
#include "app/ui/qt_main_queue.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <mutex>

namespace tavlio {

// Held by shared pointer and captured by each posted closure, so the flag can still be read after
// the queue itself is gone.
struct QtMainQueue::Impl {
  QObject* context = nullptr;  // lives on the event loop's thread
  QThread* thread = nullptr;
  std::atomic<bool> stopped{false};
};

std::shared_ptr<QtMainQueue> QtMainQueue::create() {
  std::shared_ptr<QtMainQueue> q(new QtMainQueue());
  q->impl_ = std::make_shared<Impl>();
  // A child of the application object, which deletes it.
  q->impl_->context = new QObject(QCoreApplication::instance());
  q->impl_->thread = QThread::currentThread();
  return q;
}

QtMainQueue::~QtMainQueue() {
  impl_->stopped = true;
}

void QtMainQueue::async(std::function<void()> fn) {
  if (impl_->stopped)
    return;
  auto impl = impl_;
  QMetaObject::invokeMethod(
      impl->context,
      [impl, fn = std::move(fn)] {
        if (!impl->stopped)
          fn();
      },
      Qt::QueuedConnection);
}

WorkHandle QtMainQueue::after(double seconds, std::function<void()> fn) {
  auto handle = std::make_shared<WorkItem>();
  // The caller still gets a handle it can cancel, though the work will not run.
  if (impl_->stopped)
    return handle;
  auto impl = impl_;
  // Rounds to the nearest millisecond: 0.0126 s is 12.6, plus 0.5 is 13.1, cut to 13. Zero or
  // negative delays become 0.
  int ms = seconds <= 0 ? 0 : int(seconds * 1000.0 + 0.5);
  // A QTimer needs the event loop of its thread, and the caller may be on another one, so the
  // timer is started from the loop. The delay counts from that moment.
  QMetaObject::invokeMethod(
      impl->context,
      [impl, ms, handle, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, impl->context, [impl, handle, fn = std::move(fn)] {
          if (!impl->stopped && !handle->isCancelled())
            fn();
        });
      },
      Qt::QueuedConnection);
  return handle;
}

void QtMainQueue::sync(std::function<void()> fn) {
  if (impl_->stopped)
    return;
  // Waiting here for work that only this thread can run would never end, so it runs inline.
  if (isCurrent()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  async([&] {
    fn();
    std::lock_guard<std::mutex> g(m);
    done = true;
    cv.notify_all();
  });
  // A queue stopped meanwhile drops the work: the wait then ends too.
  std::unique_lock<std::mutex> g(m);
  // stop() does not signal this condition variable, so the wait wakes every 100 ms to look at the
  // flag.
  while (!done && !impl_->stopped.load())
    cv.wait_for(g, std::chrono::milliseconds(100));
}

bool QtMainQueue::isCurrent() const {
  return QThread::currentThread() == impl_->thread;
}

double QtMainQueue::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void QtMainQueue::stop() {
  // Set before the quit is posted, so closures ahead of it in the event queue are skipped.
  impl_->stopped = true;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

}  // namespace tavlio
