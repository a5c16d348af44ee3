// File transfer to and from the phone over loopback TCP, against raw TCP of the same bytes.
//
// Both ends run in this process on their own AsioQueue threads, joined by a real loopback TCP
// connection with the session's frame ciphers installed: the phone side is tavlio-phone's
// FileSender / FileReceiver over TcpClientStream, the host side the host's FileTransfer over a
// TcpStream, writing into real files. The baselines write the same bytes through a plain
// loopback socket in 256 KiB writes, once read and dropped, once written into a file and flushed.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/asio_queue.h"
#include "bench_ratio.h"
#include "phone/file_receiver.h"
#include "phone/file_sender.h"
#include "phone/tcp_client_stream.h"
#include "platform/linux/net/tcp_stream.h"
#include "platform/linux/xdg/xdg_folders.h"
#include "protocol/framed_connection.h"
#include "services/files/file_transfer.h"
#include "services/files/message_link.h"

namespace tavlio {
namespace {

// 64 MiB is exactly 256 writes of kWriteSize, so in the raw baselines the writer stops on the same
// byte the reader counts up to, and nothing is left in the socket for the next iteration.
constexpr size_t kFileBytes = 64 << 20;
constexpr size_t kWriteSize = 262144;
using boost::asio::ip::tcp;

// Draws from libsodium's generator, so sodium_init() must have run first; main() does that before
// any benchmark can build the link.
SymmetricKey randomKey() {
  uint8_t bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return SymmetricKey(bytes);
}

// One phone–host connection and the folders both ends use; built once for all runs.
struct Link {
  std::string root;
  std::string sourcePath;  // the file both directions send
  std::string phoneInbox;
  std::shared_ptr<AsioQueue> hostQueue = std::make_shared<AsioQueue>("host");
  std::shared_ptr<AsioQueue> phoneQueue = std::make_shared<AsioQueue>("phone");
  std::shared_ptr<AsioQueue> filesQueue = std::make_shared<AsioQueue>("files");
  std::shared_ptr<FramedConnection> host, phone;
  std::shared_ptr<XdgFolders> folders;
  std::shared_ptr<FileTransfer> transfer;
  std::unique_ptr<FileReceiver> receiver;
  // Set by the benchmark thread before it queues a transfer, then called from the host queue
  // (phone to host) or the phone queue (host to phone). While it is empty, a finished file is
  // removed but signals nobody.
  std::function<void()> arrived;  // the current run's end, called on either queue
  // Stays false when the constructor returns early or connect() fails; the benchmarks that need
  // the link then skip instead of running.
  bool ok = false;

  Link() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/tavlio-bench-transfer-XXXXXX";
    if (!::mkdtemp(pattern))
      return;
    root = pattern;
    sourcePath = root + "/source.bin";
    phoneInbox = root + "/inbox";
    ::mkdir(phoneInbox.c_str(), 0700);
    ::mkdir((root + "/home").c_str(), 0700);
    {
      std::ofstream out(sourcePath, std::ios::binary);
      std::string block(1 << 20, '\0');
      // 64 blocks of 1 MiB, each refilled with fresh random bytes, so the file has no repeated or
      // zero runs that a lower layer could store or move more cheaply.
      for (size_t done = 0; done < kFileBytes; done += block.size()) {
        randombytes_buf(block.data(), block.size());
        out.write(block.data(), std::streamsize(block.size()));
      }
    }
    XdgFoldersOptions options;
    options.home = root + "/home";
    options.configHome = root + "/home/.config";
    options.privateRoot = root + "/private";
    folders = XdgFolders::create(options);
    if (!folders)
      return;
    ok = connect();
  }

  // Joins the two ends: the host side is built in the accept handler on the host queue, the phone
  // side on the phone queue, while the calling thread waits for both. True once the host side
  // exists.
  bool connect() {
    std::promise<void> accepted;
    tcp::acceptor acceptor(hostQueue->ioContext(),
                           tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    // Binding to port 0 lets the kernel pick a free port, so the real number has to be read back
    // before the phone can connect.
    uint16_t port = acceptor.local_endpoint().port();
    auto keyUp = randomKey(), keyDown = randomKey();
    acceptor.async_accept([&](const boost::system::error_code& ec, tcp::socket socket) {
      if (!ec) {
        applySessionSocketOptions(socket);
        host = std::make_shared<FramedConnection>(std::make_unique<TcpStream>(std::move(socket)),
                                                  hostQueue);
        // The two keys are passed here in the opposite order to the phone's call below, so that
        // what one end seals with a key the other opens with the same key. Swapping them on one
        // side only would make every frame unreadable.
        host->installCiphers(FrameCipher(keyDown), FrameCipher(keyUp));
        transfer = FileTransfer::create(folders, hostQueue, filesQueue);
        // Deletes the received file before signalling, so the folder does not gain 64 MiB per run;
        // the deletion therefore falls inside the measured time.
        transfer->onReceived = [this](const FileOffer&, const std::string& temp,
                                      const TransferOrigin&) {
          folders->remove(temp);
          if (arrived)
            arrived();
        };
        host->onMessage = [this](MessageType type, Bytes payload) {
          transfer->handle(type, payload);
        };
        host->start();
      }
      // Signalled on an accept error too, so that the wait below ends and connect() can return
      // false through the null host.
      accepted.set_value();
    });
    phoneQueue->sync([&] {
      phone = std::make_shared<FramedConnection>(
          std::make_unique<TcpClientStream>(*phoneQueue, "127.0.0.1", port), phoneQueue);
      phone->installCiphers(FrameCipher(keyUp), FrameCipher(keyDown));
      receiver = std::make_unique<FileReceiver>(phoneInbox);
      // The phone's counterpart of onReceived: the saved file is removed first, then the run is
      // reported as ended.
      receiver->onSaved = [this](const ReceivedFile& f) {
        ::unlink(f.path.c_str());
        if (arrived)
          arrived();
      };
      phone->onMessage = [this](MessageType type, Bytes payload) {
        receiver->handle(type, payload);
      };
      phone->start();
    });
    // The accept handler holds references to this function's locals (the promise and both keys),
    // so returning before it has run would leave them dangling. The wait also makes host and
    // transfer visible to this thread.
    accepted.get_future().wait();
    return host != nullptr;
  }

  // Each end is released on its own queue's thread, where its callbacks run, so none of them can
  // be halfway through using the object. The callbacks capture `this`, so this must happen before
  // the members go, and while the queues still run.
  ~Link() {
    phoneQueue->sync([&] {
      receiver.reset();
      phone.reset();
    });
    hostQueue->sync([&] {
      host.reset();
      transfer.reset();
    });
    // An empty job, run only to wait for the files queue to get to it before the queues are
    // stopped and the folder is deleted.
    filesQueue->sync([] {});
    phoneQueue->stop();
    hostQueue->stop();
    filesQueue->stop();
    std::error_code ignored;
    if (!root.empty())
      std::filesystem::remove_all(root, ignored);
  }
};

// Built on the first call rather than at program load, which puts it after sodium_init(); later
// calls share the same connection and source file. It is destroyed at exit, after main() has
// returned.
Link& link() {
  static Link l;
  return l;
}

void BM_PhoneToHost(benchmark::State& state) {
  Link& l = link();
  if (!l.ok) {
    state.SkipWithError("no loopback link");
    return;
  }
  for (auto _ : state) {
    // A promise can be fulfilled only once, so each iteration needs its own, and `arrived` is
    // pointed at it before the transfer is queued.
    std::promise<void> done;
    l.arrived = [&done] { done.set_value(); };
    // Declared outside the queued job because sending goes on after start() returns; the job's own
    // reference would be gone by then.
    std::shared_ptr<FileSender> sender;
    l.phoneQueue->async([&] {
      auto opened =
          FileSender::open(l.sourcePath, "big.bin",
                           [&l](MessageType type, ByteView payload, std::function<void()> written) {
                             l.phone->send(type, payload, std::move(written));
                           });
      if (!opened)
        return;
      sender = opened.value();
      sender->start();
    });
    // The clock covers the whole path: the wait ends when the host reports the file received, not
    // when the phone has sent its last chunk.
    done.get_future().wait();
    // Drops the sender on the phone queue, where it was created and started.
    l.phoneQueue->sync([&] { sender.reset(); });
  }
  // The callback refers to a promise local to the last iteration, so it must not outlive the loop.
  l.arrived = nullptr;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_HostToPhone(benchmark::State& state) {
  Link& l = link();
  if (!l.ok) {
    state.SkipWithError("no loopback link");
    return;
  }
  for (auto _ : state) {
    std::promise<void> done;
    l.arrived = [&done] { done.set_value(); };
    // The send outcome is ignored; the run ends when the phone's receiver has saved the file,
    // which comes through `arrived`.
    l.hostQueue->async(
        [&l] { l.transfer->send(l.sourcePath, makeConnectionLink(l.host), [](SendOutcome) {}); });
    done.get_future().wait();
  }
  l.arrived = nullptr;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

// The same bytes through a plain loopback socket, written and read in 256 KiB pieces.
void BM_RawTcp(benchmark::State& state) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(io), reader(io);
  // Connecting before accepting on one thread does not block, since the acceptor is already
  // listening and the kernel completes the connection from its backlog.
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  writer.set_option(tcp::no_delay(true));
  std::vector<uint8_t> out(kWriteSize), in(kWriteSize);
  randombytes_buf(out.data(), out.size());
  for (auto _ : state) {
    // Reading needs a thread of its own: the socket buffers cannot be counted on to hold 64 MiB,
    // so a lone thread would block in write with nobody reading.
    std::thread sink([&] {
      size_t got = 0;
      boost::system::error_code ec;
      while (got < kFileBytes && !ec)
        got += reader.read_some(boost::asio::buffer(in), ec);
    });
    for (size_t sent = 0; sent < kFileBytes; sent += kWriteSize)
      boost::asio::write(writer, boost::asio::buffer(out));
    // Joining inside the iteration makes the time run until the last byte is read, not just
    // written.
    sink.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

// The same, with the reader writing what it gets into a file on the same disk and flushing it at
// the end, as the receiving side of a transfer does: the fair floor for a transfer.
void BM_RawTcpIntoFile(benchmark::State& state) {
  // Only the link's scratch folder is used here; the data goes over a separate plain socket.
  Link& l = link();
  if (!l.ok) {
    state.SkipWithError("no scratch folder");
    return;
  }
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket writer(io), reader(io);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  writer.set_option(tcp::no_delay(true));
  std::vector<uint8_t> out(kWriteSize), in(kWriteSize);
  randombytes_buf(out.data(), out.size());
  const std::string target = l.root + "/raw.bin";
  for (auto _ : state) {
    std::thread sink([&] {
      FILE* file = std::fopen(target.c_str(), "wb");
      size_t got = 0;
      boost::system::error_code ec;
      while (got < kFileBytes && !ec) {
        size_t n = reader.read_some(boost::asio::buffer(in), ec);
        if (file)
          std::fwrite(in.data(), 1, n, file);
        got += n;
      }
      if (file) {
        // fflush hands stdio's buffer to the kernel and fsync then forces it to disk; in the other
        // order the buffered tail would miss the sync.
        std::fflush(file);
        ::fsync(fileno(file));
        std::fclose(file);
      }
      ::unlink(target.c_str());
    });
    for (size_t sent = 0; sent < kFileBytes; sent += kWriteSize)
      boost::asio::write(writer, boost::asio::buffer(out));
    sink.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

// Wall-clock time is what counts here, as much of the work runs on threads other than the
// benchmark's, whose CPU time would leave it out.
BENCHMARK(BM_RawTcpIntoFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RawTcp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PhoneToHost)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HostToPhone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  // sodium_init() returns 1 when already initialised, so only a negative result is a failure.
  if (sodium_init() < 0)
    return 1;
  benchmark::Initialize(&argc, argv);
  tavlio::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("phone to host / raw TCP, 64 MB", "BM_PhoneToHost/real_time",
                      "BM_RawTcp/real_time", 0.25);
  reporter.printRatio("host to phone / raw TCP, 64 MB", "BM_HostToPhone/real_time",
                      "BM_RawTcp/real_time", 0.25);
  // These two ratios use the baseline that also writes and flushes a file, so disk cost is on both
  // sides; the two above compare against a reader that drops the bytes.
  reporter.printRatio("phone to host / raw TCP into a file, 64 MB", "BM_PhoneToHost/real_time",
                      "BM_RawTcpIntoFile/real_time", 0.8);
  reporter.printRatio("host to phone / raw TCP into a file, 64 MB", "BM_HostToPhone/real_time",
                      "BM_RawTcpIntoFile/real_time", 0.8);
  benchmark::Shutdown();
  return 0;
}
