// FileTransfer's sending loop over an in-memory link against a plain copy of the same bytes,
// and the cost of one clipboard poll when nothing changed.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/sim_scheduler.h"
#include "platform/sim/files/sim_folders.h"
#include "platform/sim/pasteboard/sim_pasteboard.h"
#include "services/clipboard/clipboard_sync.h"
#include "services/files/file_transfer.h"

namespace tavlio {
namespace {

constexpr size_t kFileBytes = 64 << 20;

// Counts what arrives and completes each message at once, as a fast transport would.
class CountingLink : public MessageLink {
 public:
  void send(MessageType, ByteView payload, std::function<void()> completion) override {
    bytes += payload.size();
    if (completion)
      completion();
  }
  size_t bytes = 0;
};

void BM_FileTransferSend(benchmark::State& state) {
  auto folders = std::make_shared<SimFolders>();
  folders->addFile("/home/user/big.bin", Bytes(kFileBytes, 0x5A));
  SimScheduler scheduler;
  auto transfer =
      FileTransfer::create(folders, scheduler.makeQueue("net"), scheduler.makeQueue("files"));
  auto link = std::make_shared<CountingLink>();
  for (auto _ : state) {
    transfer->send("/home/user/big.bin", link,
                   [](SendOutcome outcome) { benchmark::DoNotOptimize(outcome); });
    scheduler.runUntilIdle();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_FileTransferSend)->Unit(benchmark::kMillisecond);

// The floor: copying the same bytes in chunks of the same size.
void BM_RawChunkedCopy(benchmark::State& state) {
  Bytes source(kFileBytes, 0x5A);
  Bytes chunk(16 + kFileChunkSize);
  for (auto _ : state) {
    for (size_t offset = 0; offset < source.size(); offset += kFileChunkSize) {
      size_t n = std::min(kFileChunkSize, source.size() - offset);
      std::memcpy(chunk.data() + 16, source.data() + offset, n);
      benchmark::DoNotOptimize(chunk.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_RawChunkedCopy)->Unit(benchmark::kMillisecond);

void BM_ClipboardQuietPoll(benchmark::State& state) {
  SimScheduler scheduler;
  auto main = scheduler.makeQueue("main");
  auto server = scheduler.makeQueue("kestrow.net");
  auto pasteboard = std::make_shared<SimPasteboard>();
  auto sync = ClipboardSync::create({main, server, pasteboard, nullptr});
  sync->startClipboardWatch();
  for (auto _ : state)
    sync->poll();
}
BENCHMARK(BM_ClipboardQuietPoll);

}  // namespace
}  // namespace tavlio

BENCHMARK_MAIN();
