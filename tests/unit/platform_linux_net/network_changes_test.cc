// The network-change watch in a network namespace of the test's own (so the machine's own
// interfaces are never touched): bringing its loopback up is reported as a change.
#include "platform/linux/net/linux_network_changes.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/asio_queue.h"

namespace tavlio {
namespace {

bool setLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return ok;
}

TEST(LinuxNetworkChanges, ReportsALinkComingUpAndNothingAfterStop) {
  auto queue = std::make_shared<AsioQueue>("main");
  std::mutex mutex;
  std::condition_variable cv;
  int changes = 0;
  bool skipped = false;
  // Namespaces belong to the thread that makes them: everything happens on this one.
  std::thread inNamespace([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      std::lock_guard lock(mutex);
      skipped = true;
      return;
    }
    LinuxNetworkChanges watch;
    watch.onChange = [&](NetworkChanges::Change change) {
      EXPECT_TRUE(queue->isCurrent());
      EXPECT_EQ(change, NetworkChanges::Change::network);
      std::lock_guard lock(mutex);
      ++changes;
      cv.notify_all();
    };
    watch.start(queue);
    ASSERT_TRUE(watch.watchesNetwork());
    ASSERT_TRUE(setLoopbackUp());
    {
      std::unique_lock lock(mutex);
      EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return changes > 0; }));
    }
    watch.stop();
    int seen = 0;
    {
      std::lock_guard lock(mutex);
      seen = changes;
    }
    // Down again after stop: nothing more arrives.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags &= ~IFF_UP;
    ioctl(fd, SIOCSIFFLAGS, &request);
    close(fd);
    queue->sync([] {});
    std::lock_guard lock(mutex);
    EXPECT_EQ(changes, seen);
  });
  inNamespace.join();
  queue->stop();
  if (skipped)
    GTEST_SKIP() << "no permission to make a network namespace";
}

}  // namespace
}  // namespace tavlio
