// Frame cutting in FramedConnection's receive path against a plain memcpy of the same bytes:
// frames of a few sizes (control messages to video frames) arrive in 64 KiB chunks, the way a
// socket hands them over. Goal: at least half of memcpy's throughput.
#include <cstring>

#include "base/sim_scheduler.h"
#include "bench_ratio.h"
#include "protocol/framed_connection.h"

namespace {

using namespace tavlio;

constexpr size_t kChunk = 64 * 1024;

// A transport the benchmark drives by hand: it calls onData with each chunk itself.
class FeedStream : public ByteStream {
 public:
  bool isRemote() const override { return false; }
  void start() override {}
  void send(Bytes, std::function<void(std::optional<StreamError>)>) override {}
  void close() override {}
};

// About 8 MiB of frames: for every video-sized frame, a few medium and many small ones.
Bytes buildWire(size_t* frameCount) {
  const size_t sizes[] = {40, 40, 40, 40, 300, 300, 1200, 16 * 1024, 180 * 1024};
  const MessageType types[] = {
      MessageType::input,     MessageType::ping,       MessageType::pointer,
      MessageType::input,     MessageType::clipboard,  MessageType::textFocus,
      MessageType::fileChunk, MessageType::audioChunk, MessageType::videoFrame};
  Bytes wire;
  size_t count = 0;
  while (wire.size() < 8 * 1024 * 1024) {
    for (size_t i = 0; i < std::size(sizes); ++i) {
      wire.push_back(uint8_t(types[i]));
      putU32BE(wire, uint32_t(sizes[i]));
      wire.insert(wire.end(), sizes[i], uint8_t(i));
      ++count;
    }
  }
  *frameCount = count;
  return wire;
}

const Bytes& wire(size_t* frames = nullptr) {
  static size_t count = 0;
  static const Bytes bytes = buildWire(&count);
  if (frames)
    *frames = count;
  return bytes;
}

void BM_FramingReceive(benchmark::State& state) {
  size_t expectedFrames = 0;
  const Bytes& bytes = wire(&expectedFrames);
  SimScheduler scheduler;
  auto queue = scheduler.makeQueue("kestrow.net");
  auto owned = std::make_unique<FeedStream>();
  FeedStream* stream = owned.get();
  auto connection = std::make_shared<FramedConnection>(std::move(owned), queue);
  size_t frames = 0;
  size_t payloadBytes = 0;
  connection->onMessage = [&](MessageType, Bytes payload) {
    ++frames;
    payloadBytes += payload.size();
  };
  connection->start();
  std::vector<Bytes> chunks;
  for (auto _ : state) {
    // The transport's own read into fresh buffers is not part of frame cutting.
    state.PauseTiming();
    chunks.clear();
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      size_t n = std::min(kChunk, bytes.size() - at);
      chunks.emplace_back(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n));
    }
    state.ResumeTiming();
    for (Bytes& chunk : chunks)
      stream->onData(std::move(chunk));
    scheduler.runUntilIdle();
  }
  if (frames != expectedFrames * state.iterations())
    state.SkipWithError("frames were lost");
  benchmark::DoNotOptimize(payloadBytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["frames"] = double(expectedFrames);
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const Bytes& bytes = wire();
  Bytes destination(bytes.size());
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kChunk) {
      size_t n = std::min(kChunk, bytes.size() - at);
      std::memcpy(destination.data() + at, bytes.data() + at, n);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

BENCHMARK(BM_FramingReceive)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_MemcpyBaseline)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavlio::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("framing receive / memcpy", "BM_FramingReceive", "BM_MemcpyBaseline", 0.5);
  benchmark::Shutdown();
  return 0;
}
