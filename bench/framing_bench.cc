// FramedConnection's two paths, with the heap allocations each frame costs:
// - receive: frames of a few sizes (control messages to video frames) arrive in 64 KiB chunks,
//   the way a socket hands them over; plain against a memcpy of the same bytes (goal: half of
//   memcpy's throughput), sealed against opening the same frames in place (goal 0.8).
// - send: an encoded access unit going out as a sealed videoFrame, through the path the screen
//   used (copy of the unit, encodeVideoFrame, send) and written in place as the live session
//   does now (makeFrame, writeVideoFrame, send), against the least any sender must do: one copy
//   of the unit into a buffer and sealing it in place (goal 0.9 for the in-place path).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "base/sim_scheduler.h"
#include "bench_ratio.h"
#include "protocol/framed_connection.h"
#include "protocol/payloads.h"

// Every heap allocation of the process is counted, so a benchmark can report its own per frame.
namespace {
std::atomic<size_t> gAllocations{0};
std::atomic<size_t> gAllocatedBytes{0};
}  // namespace

// GCC cannot tell that these replace the global operators as a pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  gAllocatedBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace tavlio;

constexpr size_t kChunk = 64 * 1024;

// A transport the benchmark drives by hand: it calls onData with each chunk itself, and every
// write completes at once.
class FeedStream : public ByteStream {
 public:
  bool isRemote() const override { return false; }
  void start() override {}
  void send(Bytes data, std::function<void(std::optional<StreamError>)> done) override {
    sentBytes += data.size();
    if (done)
      done(std::nullopt);
  }
  void close() override {}
  size_t sentBytes = 0;
};

SymmetricKey benchKey(uint8_t seed) {
  uint8_t raw[32];
  for (int i = 0; i < 32; ++i)
    raw[i] = uint8_t(seed * 31 + i);
  return SymmetricKey(raw);
}

// Heap allocations between construction and report(), per frame, as benchmark counters.
class AllocationCount {
 public:
  AllocationCount() : calls_(gAllocations.load()), bytes_(gAllocatedBytes.load()) {}
  void report(benchmark::State& state, double frames) const {
    state.counters["allocs/frame"] = double(gAllocations.load() - calls_) / frames;
    state.counters["alloc_bytes/frame"] = double(gAllocatedBytes.load() - bytes_) / frames;
  }

 private:
  size_t calls_;
  size_t bytes_;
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

// The same messages, each sealed (type 127 around inner type || payload) under benchKey(1).
const Bytes& sealedWire() {
  static const Bytes bytes = [] {
    const Bytes& plain = wire();
    FrameCipher seal(benchKey(1));
    Bytes out;
    for (size_t at = 0; at < plain.size();) {
      const uint32_t length = readU32BE(plain.data() + at + 1);
      Bytes inner(plain.begin() + ptrdiff_t(at), plain.begin() + ptrdiff_t(at + 1));
      inner.insert(inner.end(), plain.begin() + ptrdiff_t(at + 5),
                   plain.begin() + ptrdiff_t(at + 5 + length));
      auto sealed = seal.seal(inner);
      out.push_back(uint8_t(MessageType::sealed));
      putU32BE(out, uint32_t(sealed->size()));
      append(out, *sealed);
      at += 5 + length;
    }
    return out;
  }();
  return bytes;
}

std::vector<Bytes> chunked(const Bytes& bytes) {
  std::vector<Bytes> chunks;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    size_t n = std::min(kChunk, bytes.size() - at);
    chunks.emplace_back(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n));
  }
  return chunks;
}

void receive(benchmark::State& state, bool sealed) {
  size_t expectedFrames = 0;
  wire(&expectedFrames);
  const Bytes& bytes = sealed ? sealedWire() : wire();
  SimScheduler scheduler;
  auto queue = scheduler.makeQueue("kestrow.net");
  auto owned = std::make_unique<FeedStream>();
  FeedStream* stream = owned.get();
  auto connection = std::make_shared<FramedConnection>(std::move(owned), queue);
  if (sealed)
    connection->installCiphers(FrameCipher(benchKey(2)), FrameCipher(benchKey(1)));
  size_t frames = 0;
  size_t payloadBytes = 0;
  connection->onMessage = [&](MessageType, Bytes payload) {
    ++frames;
    payloadBytes += payload.size();
  };
  connection->start();
  std::vector<Bytes> chunks;
  size_t allocations = 0;
  for (auto _ : state) {
    // The transport's own read into fresh buffers is not part of frame cutting.
    state.PauseTiming();
    chunks = chunked(bytes);
    if (sealed)  // a new session's cipher each pass, so the counters line up again
      connection->installCiphers(FrameCipher(benchKey(2)), FrameCipher(benchKey(1)));
    const size_t before = gAllocations.load();
    state.ResumeTiming();
    for (Bytes& chunk : chunks)
      stream->onData(std::move(chunk));
    scheduler.runUntilIdle();
    allocations += gAllocations.load() - before;
  }
  if (frames != expectedFrames * state.iterations())
    state.SkipWithError("frames were lost");
  benchmark::DoNotOptimize(payloadBytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["frames"] = double(expectedFrames);
  state.counters["allocs/frame"] = double(allocations) / double(frames ? frames : 1);
}

void BM_FramingReceive(benchmark::State& state) {
  receive(state, false);
}

void BM_FramingReceiveSealed(benchmark::State& state) {
  receive(state, true);
}

// The floor for sealed receiving: opening every frame of the same bytes in place, no framing.
void BM_OpenInPlaceBaseline(benchmark::State& state) {
  const Bytes& bytes = sealedWire();
  Bytes work;
  for (auto _ : state) {
    state.PauseTiming();
    work = bytes;
    FrameCipher open(benchKey(1));
    state.ResumeTiming();
    for (size_t at = 0; at < work.size();) {
      const uint32_t length = readU32BE(work.data() + at + 1);
      if (!open.openInPlace(std::span<uint8_t>(work.data() + at + 5, length)).ok()) {
        state.SkipWithError("open failed");
        break;
      }
      at += 5 + length;
    }
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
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

// ---- Sending one encoded access unit as a sealed videoFrame ----

const Bytes& accessUnit(size_t size) {
  static std::map<size_t, Bytes> units;
  Bytes& unit = units[size];
  if (unit.size() != size) {
    unit.resize(size);
    for (size_t i = 0; i < size; ++i)
      unit[i] = uint8_t(i * 7 + 3);
  }
  return unit;
}

enum class SendPath { screenCopies, inPlace };

void sendVideo(benchmark::State& state, SendPath path) {
  const Bytes& unit = accessUnit(size_t(state.range(0)));
  // The encoder's sample, held by reference as the encoder hands it over.
  auto sample = std::make_shared<const Bytes>(unit);
  SimScheduler scheduler;
  auto queue = scheduler.makeQueue("kestrow.net");
  auto owned = std::make_unique<FeedStream>();
  FeedStream* stream = owned.get();
  auto connection = std::make_shared<FramedConnection>(std::move(owned), queue);
  connection->installCiphers(FrameCipher(benchKey(2)), FrameCipher(benchKey(1)));
  connection->start();
  size_t completed = 0;
  AllocationCount allocations;
  for (auto _ : state) {
    if (path == SendPath::screenCopies) {
      // What the screen did: a copy of the sample, the payload, then send.
      Bytes copy(*sample);
      connection->send(MessageType::videoFrame, encodeVideoFrame(true, copy), [&] { ++completed; });
    } else {
#ifndef FRAMING_BENCH_WITHOUT_IN_PLACE
      auto frame =
          connection->makeFrame(MessageType::videoFrame, videoFramePayloadSize(sample->size()));
      writeVideoFrame(frame->payload(), true, *sample);
      connection->send(*std::move(frame), [&] { ++completed; });
#endif
    }
    scheduler.runUntilIdle();
  }
  allocations.report(state, double(state.iterations()));
  if (completed != size_t(state.iterations()) || connection->isClosed())
    state.SkipWithError("frames were not sent");
  benchmark::DoNotOptimize(stream->sentBytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(unit.size()));
}

void BM_SendVideoScreenCopies(benchmark::State& state) {
  sendVideo(state, SendPath::screenCopies);
}

void BM_SendVideoInPlace(benchmark::State& state) {
  sendVideo(state, SendPath::inPlace);
}

// The floor: one buffer per frame, one copy of the unit into it, sealed in place.
void BM_OneCopySealBaseline(benchmark::State& state) {
  const Bytes& unit = accessUnit(size_t(state.range(0)));
  FrameCipher seal(benchKey(2));
  AllocationCount allocations;
  for (auto _ : state) {
    Bytes frame;
    frame.reserve(6 + unit.size() + FrameCipher::kTagSize);
    frame.resize(6);
    append(frame, unit);
    frame.resize(frame.size() + FrameCipher::kTagSize);
    if (!seal.sealInPlace(std::span<uint8_t>(frame.data() + 5, frame.size() - 5)).ok()) {
      state.SkipWithError("seal failed");
      break;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  allocations.report(state, double(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(unit.size()));
}

void repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_FramingReceive)->Apply(repeated);
BENCHMARK(BM_MemcpyBaseline)->Apply(repeated);
BENCHMARK(BM_FramingReceiveSealed)->Apply(repeated);
BENCHMARK(BM_OpenInPlaceBaseline)->Apply(repeated);
BENCHMARK(BM_SendVideoScreenCopies)->Arg(1024)->Arg(16384)->Arg(184320)->Apply(repeated);
BENCHMARK(BM_SendVideoInPlace)->Arg(1024)->Arg(16384)->Arg(184320)->Apply(repeated);
BENCHMARK(BM_OneCopySealBaseline)->Arg(1024)->Arg(16384)->Arg(184320)->Apply(repeated);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tavlio::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("framing receive / memcpy", "BM_FramingReceive", "BM_MemcpyBaseline", 0.5);
  reporter.printRatio("sealed framing receive / open in place", "BM_FramingReceiveSealed",
                      "BM_OpenInPlaceBaseline", 0.8);
  for (const char* size : {"1024", "16384", "184320"}) {
    const std::string suffix = std::string("/") + size;
    reporter.printRatio(std::string("video send in place / one-copy seal, ") + size + " B",
                        "BM_SendVideoInPlace" + suffix, "BM_OneCopySealBaseline" + suffix, 0.9);
    reporter.printRatio(std::string("video send as the screen did / one-copy seal, ") + size + " B",
                        "BM_SendVideoScreenCopies" + suffix, "BM_OneCopySealBaseline" + suffix,
                        0.9);
  }
  benchmark::Shutdown();
  return 0;
}
