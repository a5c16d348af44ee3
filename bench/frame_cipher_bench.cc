// FrameCipher seal + open on 1 KiB and 256 KiB frames, against the same AEAD (ChaCha20-Poly1305,
// counter nonce, no additional data) called directly: OpenSSL's EVP interface, which FrameCipher
// is built on, and libsodium. The wrapper should cost next to nothing: goal ≥ 0.95 of raw EVP,
// with fresh buffers per frame (seal / open) and in place (sealInPlace / openInPlace) alike.
#include <openssl/evp.h>
#include <sodium.h>

#include <vector>

#include "bench_ratio.h"
#include "protocol/frame_cipher.h"

namespace {

using tavlio::Bytes;
using tavlio::FrameCipher;
using tavlio::SymmetricKey;

constexpr size_t kTag = 16;

SymmetricKey benchKey() {
  uint8_t raw[32];
  for (int i = 0; i < 32; ++i)
    raw[i] = uint8_t(i * 13 + 1);
  return SymmetricKey(raw);
}

void counterNonce(uint64_t counter, uint8_t nonce[12]) {
  for (int i = 0; i < 4; ++i)
    nonce[i] = 0;
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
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

void BM_FrameCipherInPlace(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  Bytes buffer(size + kTag, 0x5a);
  FrameCipher sender(benchKey());
  FrameCipher receiver(benchKey());
  for (auto _ : state) {
    bool ok = sender.sealInPlace(buffer).ok();
    ok = receiver.openInPlace(buffer).ok() && ok;
    if (!ok) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// OpenSSL's EVP AEAD directly: one context per direction, keyed once, a new nonce per frame.
class RawEvp {
 public:
  RawEvp(const SymmetricKey& key, int encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt) {
    EVP_CipherInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, key.data(), nullptr, encrypt);
  }
  ~RawEvp() { EVP_CIPHER_CTX_free(ctx_); }

  // out and in may be the same; the tag is written to (or read from) `tag`.
  bool run(uint64_t counter, uint8_t* out, const uint8_t* in, size_t size, uint8_t* tag) {
    uint8_t nonce[12];
    counterNonce(counter, nonce);
    int n = 0;
    if (EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, encrypt_) != 1 ||
        EVP_CipherUpdate(ctx_, out, &n, in, int(size)) != 1)
      return false;
    if (encrypt_)
      return EVP_CipherFinal_ex(ctx_, out + n, &n) == 1 &&
             EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, int(kTag), tag) == 1;
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, int(kTag), tag) == 1 &&
           EVP_CipherFinal_ex(ctx_, out + n, &n) == 1;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  int encrypt_;
};

// Fresh output buffers per frame, as seal and open make them.
void BM_RawEvpSealOpen(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const Bytes plaintext(size, 0x5a);
  RawEvp seal(benchKey(), 1);
  RawEvp open(benchKey(), 0);
  uint64_t counter = 0;
  for (auto _ : state) {
    Bytes sealed(size + kTag);
    bool ok = seal.run(counter, sealed.data(), plaintext.data(), size, sealed.data() + size);
    Bytes opened(size);
    ok = open.run(counter, opened.data(), sealed.data(), size, sealed.data() + size) && ok;
    ++counter;
    if (!ok) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_RawEvpInPlace(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  Bytes buffer(size + kTag, 0x5a);
  RawEvp seal(benchKey(), 1);
  RawEvp open(benchKey(), 0);
  uint64_t counter = 0;
  for (auto _ : state) {
    uint8_t* p = buffer.data();
    bool ok = seal.run(counter, p, p, size, p + size);
    ok = open.run(counter, p, p, size, p + size) && ok;
    ++counter;
    if (!ok) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The same work with libsodium directly, fresh output buffers per frame.
void BM_RawSodiumSealOpen(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  const Bytes plaintext(size, 0x5a);
  const SymmetricKey key = benchKey();
  uint64_t counter = 0;
  for (auto _ : state) {
    uint8_t nonce[12];
    counterNonce(counter++, nonce);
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

// Repeated, the medians compared, and run in random order (main), so load on the machine hits
// every side alike.
void frameSizes(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_FrameCipherSealOpen)->Arg(1024)->Apply(frameSizes);
BENCHMARK(BM_RawEvpSealOpen)->Arg(1024)->Apply(frameSizes);
BENCHMARK(BM_FrameCipherInPlace)->Arg(1024)->Apply(frameSizes);
BENCHMARK(BM_RawEvpInPlace)->Arg(1024)->Apply(frameSizes);
BENCHMARK(BM_RawSodiumSealOpen)->Arg(1024)->Apply(frameSizes);
BENCHMARK(BM_FrameCipherSealOpen)->Arg(256 * 1024)->Apply(frameSizes);
BENCHMARK(BM_RawEvpSealOpen)->Arg(256 * 1024)->Apply(frameSizes);
BENCHMARK(BM_FrameCipherInPlace)->Arg(256 * 1024)->Apply(frameSizes);
BENCHMARK(BM_RawEvpInPlace)->Arg(256 * 1024)->Apply(frameSizes);
BENCHMARK(BM_RawSodiumSealOpen)->Arg(256 * 1024)->Apply(frameSizes);

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0)
    return 1;
  // Repetitions in random order by default (a flag on the command line still wins): in a fixed
  // order, whichever side runs first in a pair pays for the machine's warm-up and neighbours.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  tavlio::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"1024", "262144"}) {
    const std::string suffix = std::string("/") + size;
    const std::string label = std::string(size) == "1024" ? ", 1 KiB" : ", 256 KiB";
    reporter.printRatio("FrameCipher / raw EVP" + label, "BM_FrameCipherSealOpen" + suffix,
                        "BM_RawEvpSealOpen" + suffix, 0.95);
    reporter.printRatio("FrameCipher in place / raw EVP in place" + label,
                        "BM_FrameCipherInPlace" + suffix, "BM_RawEvpInPlace" + suffix, 0.95);
    // Not a goal of the wrapper: how the library choice compares (informational, goal 1).
    reporter.printRatio("FrameCipher / raw libsodium" + label, "BM_FrameCipherSealOpen" + suffix,
                        "BM_RawSodiumSealOpen" + suffix, 1.0);
  }
  benchmark::Shutdown();
  return 0;
}
