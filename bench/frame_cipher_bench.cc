// FrameCipher seal + open against the same libsodium calls made directly, on 1 KiB and 256 KiB
// frames. The wrapper should cost next to nothing: goal ≥ 0.95 of the raw throughput.
#include <sodium.h>

#include "bench_ratio.h"
#include "protocol/frame_cipher.h"

namespace {

using tavlio::Bytes;
using tavlio::FrameCipher;
using tavlio::SymmetricKey;

SymmetricKey benchKey() {
  uint8_t raw[32];
  for (int i = 0; i < 32; ++i)
    raw[i] = uint8_t(i * 13 + 1);
  return SymmetricKey(raw);
}

void BM_FrameCipherSealOpen(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const Bytes plaintext(size, 0x5a);
  FrameCipher sender(benchKey());
  FrameCipher receiver(benchKey());
  for (auto _ : state) {
    auto sealed = sender.seal(plaintext);
    auto opened = receiver.open(*sealed);
    if (!opened.ok()) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The same work with libsodium directly: counter nonce, fresh output buffers per frame as a
// sender and a receiver need them.
void BM_RawSodiumSealOpen(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const Bytes plaintext(size, 0x5a);
  const SymmetricKey key = benchKey();
  uint64_t counter = 0;
  for (auto _ : state) {
    uint8_t nonce[12] = {0};
    for (int i = 0; i < 8; ++i)
      nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
    ++counter;
    Bytes sealed(size + crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned long long sealedLength = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealedLength, plaintext.data(), size,
                                              nullptr, 0, nullptr, nonce, key.data());
    Bytes opened(size);
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(opened.data(), nullptr, sealed.data(),
                                                           size, sealed.data() + size, nullptr, 0,
                                                           nonce, key.data()) != 0) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// Interleaved and repeated (the median counts), so load on the machine hits both sides alike.
BENCHMARK(BM_FrameCipherSealOpen)->Arg(1024)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawSodiumSealOpen)->Arg(1024)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameCipherSealOpen)->Arg(256 * 1024)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawSodiumSealOpen)->Arg(256 * 1024)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0)
    return 1;
  benchmark::Initialize(&argc, argv);
  tavlio::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("FrameCipher / raw libsodium, 1 KiB", "BM_FrameCipherSealOpen/1024",
                      "BM_RawSodiumSealOpen/1024", 0.95);
  reporter.printRatio("FrameCipher / raw libsodium, 256 KiB", "BM_FrameCipherSealOpen/262144",
                      "BM_RawSodiumSealOpen/262144", 0.95);
  benchmark::Shutdown();
  return 0;
}
