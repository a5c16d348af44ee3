// Admissions of a paired phone over loopback against a real HostServer on the Asio TCP listener,
// next to the bare cryptography of one handshake measured in the same run.
//
// The host runs in-process on its own "kestrow.net" AsioQueue with memory-backed settings and
// identity, a simulated host platform and no DNS-SD; the phone is PhoneClient over its TCP
// stream on a third queue. The phone pairs once; each iteration is then one full cycle:
// connect -> clientHello -> hostHello -> clientProof -> authorized -> end. Two endings:
//   goodbye: the phone says goodbye, the host tears the session down at once;
//   drop:    the phone closes without goodbye, so the next admission resumes the grace period.
// Reported per run: connect -> authorized latency (p50_us, p99_us) and admissions per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/asio_queue.h"
#include "base/uuid.h"
#include "base/wall_clock.h"
#include "bench_ratio.h"
#include "phone/phone_client.h"
#include "phone/tcp_client_stream.h"
#include "platform/linux/net/asio_listener.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/memory_keychain.h"
#include "platform/sim/sim_host_platform.h"
#include "protocol/secure_channel.h"
#include "server/host_server.h"

namespace tavlio {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStepLimit = std::chrono::seconds(20);  // a liveness bound, not a measurement
// Enough cycles for a p99 on a loaded machine (about a thousand per second here).
constexpr double kAdmissionMinTime = 3.0;
constexpr double kCryptoMinTime = 1.0;

// How one attempt went, as seen by the phone.
struct Attempt {
  bool authorized = false;
  bool resumed = false;
  double latency = 0;  // seconds from start() to authorized
  std::string failure;
};

// One host and one phone identity, kept for the whole run so every benchmark reuses the pairing.
class AdmissionRig {
 public:
  static AdmissionRig& instance() {
    static AdmissionRig rig;
    return rig;
  }

  // Empty when the host is listening and the phone is paired; otherwise why not.
  const std::string& setupError() const { return setupError_; }

  // One connect -> authorized -> end cycle; the phone has closed when it returns.
  Attempt cycle(bool goodbye) {
    std::promise<Attempt> authorized;
    std::promise<void> closed;
    auto outcome = authorized.get_future();
    auto ended = closed.get_future();
    std::shared_ptr<PhoneClient> client;
    phoneQueue_->sync([&] {
      auto stream = std::make_unique<TcpClientStream>(*phoneQueue_, "127.0.0.1", port_);
      client = PhoneClient::create(std::move(stream), phoneQueue_, identity_, knownHosts_);
      PhoneClient* raw = client.get();
      auto started = std::make_shared<Clock::time_point>();
      auto authorizedP = std::make_shared<std::promise<Attempt>>(std::move(authorized));
      auto closedP = std::make_shared<std::promise<void>>(std::move(closed));
      client->onPairingCode = [](const std::string&) {};
      client->onAuthorized = [raw, started, authorizedP, goodbye](const Authorized& a) {
        Attempt attempt;
        attempt.authorized = true;
        attempt.resumed = a.resumed;
        attempt.latency = std::chrono::duration<double>(Clock::now() - *started).count();
        authorizedP->set_value(attempt);
        if (goodbye)
          raw->sayGoodbye();
        else
          raw->close();
      };
      client->onSessionClosed = [closedP](std::optional<StreamError>) { closedP->set_value(); };
      client->onFailed = [authorizedP, closedP](const PhoneFailure& failure) {
        Attempt attempt;
        attempt.failure = describe(failure);
        authorizedP->set_value(attempt);
        closedP->set_value();
      };
      *started = Clock::now();
      client->start();
    });
    Attempt attempt;
    if (outcome.wait_for(kStepLimit) != std::future_status::ready)
      attempt.failure = "no answer from the host within the limit";
    else
      attempt = outcome.get();
    if (attempt.authorized && ended.wait_for(kStepLimit) != std::future_status::ready)
      attempt.failure = "the session did not end within the limit";
    phoneQueue_->sync([&] {
      client->onAuthorized = nullptr;
      client->onSessionClosed = nullptr;
      client->onFailed = nullptr;
      client.reset();
    });
    return attempt;
  }

 private:
  AdmissionRig()
      : net_(std::make_shared<AsioQueue>("kestrow.net")),
        main_(std::make_shared<AsioQueue>("main")),
        phoneQueue_(std::make_shared<AsioQueue>("phone")),
        knownHosts_(std::make_shared<KnownHosts>(KnownHosts::inMemory())) {
    identity_.deviceID = Uuid::random().string();
    identity_.deviceName = "Bench Phone";
    identity_.key = SigningKey::generate();

    HostServerDeps deps;
    deps.queue = net_;
    deps.mainQueue = main_;
    deps.defaults = std::make_shared<MemoryDefaultsStore>();
    deps.keychain = std::make_shared<MemoryKeychain>();
    deps.wallClock = std::make_shared<SystemWallClock>();
    deps.network = std::make_shared<AsioListenerFactory>(*net_);
    deps.platform = std::make_shared<SimHostPlatform>();
    deps.port = 0;
    server_ = HostServer::create(deps);
    // Approves the first pairing request; the benchmark pairs exactly once.
    server_->onPairingRequest = [](std::optional<PairingRequest> request) {
      if (request)
        request->respond(true);
    };
    server_->start(false);
    auto deadline = Clock::now() + kStepLimit;
    while (!server_->listeningPort() && Clock::now() < deadline)
      net_->sync([] {});
    if (!server_->listeningPort()) {
      setupError_ = "the host did not start listening";
      return;
    }
    port_ = *server_->listeningPort();
    Attempt pairing = cycle(/*goodbye=*/true);
    if (!pairing.authorized)
      setupError_ = "pairing failed: " + pairing.failure;
    else if (server_->devices().size() != 1)
      setupError_ = "pairing did not store the phone";
  }

  ~AdmissionRig() {
    server_->stop();
    net_->sync([] {});
    server_.reset();
    net_->sync([] {});
    net_->stop();
    phoneQueue_->stop();
    main_->stop();
  }

  std::shared_ptr<AsioQueue> net_;
  std::shared_ptr<AsioQueue> main_;
  std::shared_ptr<AsioQueue> phoneQueue_;
  std::shared_ptr<HostServer> server_;
  std::shared_ptr<KnownHosts> knownHosts_;
  PhoneIdentity identity_;
  uint16_t port_ = 0;
  std::string setupError_;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// The latency summary of the last (largest) run of each admission benchmark, for the footer.
struct LatencySummary {
  double p50 = 0, p99 = 0, perSecond = 0;
  size_t samples = 0;
  bool allResumed = false;
};
std::map<std::string, LatencySummary>& summaries() {
  static std::map<std::string, LatencySummary> all;
  return all;
}

void BM_Admission(benchmark::State& state, bool goodbye) {
  AdmissionRig& rig = AdmissionRig::instance();
  if (!rig.setupError().empty()) {
    state.SkipWithError(rig.setupError().c_str());
    for (auto _ : state) {
    }
    return;
  }
  std::vector<double> latencies;
  size_t resumed = 0;
  auto begin = Clock::now();
  for (auto _ : state) {
    Attempt attempt = rig.cycle(goodbye);
    if (!attempt.authorized || !attempt.failure.empty()) {
      std::string message = "admission failed: " + attempt.failure;
      state.SkipWithError(message.c_str());
      break;
    }
    latencies.push_back(attempt.latency);
    resumed += attempt.resumed ? 1 : 0;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
  if (latencies.empty())
    return;
  LatencySummary summary;
  summary.p50 = percentile(latencies, 0.50) * 1e6;
  summary.p99 = percentile(latencies, 0.99) * 1e6;
  summary.samples = latencies.size();
  summary.perSecond = elapsed > 0 ? double(latencies.size()) / elapsed : 0;
  // Without goodbye every admission after the first resumes the previous grace period.
  summary.allResumed = resumed + 1 >= latencies.size();
  state.counters["p50_us"] = summary.p50;
  state.counters["p99_us"] = summary.p99;
  state.counters["admissions"] =
      benchmark::Counter(double(latencies.size()), benchmark::Counter::kIsRate);
  state.counters["resumed"] = double(resumed);
  summaries()[goodbye ? "goodbye" : "drop"] = summary;
}
BENCHMARK_CAPTURE(BM_Admission, goodbye, true)
    ->UseRealTime()
    ->MinTime(kAdmissionMinTime)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Admission, drop, false)
    ->UseRealTime()
    ->MinTime(kAdmissionMinTime)
    ->Unit(benchmark::kMicrosecond);

// The floor: both sides' cryptography of one handshake, in one thread. Phone and host each make
// an X25519 key pair and agree on the keys (X25519 + HKDF-SHA256), the host signs the
// transcript and the phone checks it, the phone signs the proof and the host checks it.
void BM_HandshakeCrypto(benchmark::State& state) {
  SigningKey hostIdentity = SigningKey::generate();
  SigningKey phoneIdentity = SigningKey::generate();
  const std::string hostID = Uuid::random().string();
  ClientHandshake hello{2, Uuid::random().string(), "Bench Phone", phoneIdentity.publicKey(), {}};
  for (auto _ : state) {
    EphemeralKey phoneEphemeral = EphemeralKey::generate();
    hello.ephemeralKey = phoneEphemeral.publicKey();
    // Host: hello accepted.
    EphemeralKey hostEphemeral = EphemeralKey::generate();
    Bytes transcript = SecureChannel::transcript(hello, hostID, hostIdentity.publicKey(),
                                                 hostEphemeral.publicKey());
    Bytes hostSignature = hostIdentity.sign(transcript);
    // Phone: hostHello checked, proof made.
    Bytes phoneTranscript = SecureChannel::transcript(hello, hostID, hostIdentity.publicKey(),
                                                      hostEphemeral.publicKey());
    bool hostOk = verifySignature(hostIdentity.publicKey(), phoneTranscript, hostSignature);
    auto phoneKeys =
        SecureChannel::sessionKeys(phoneEphemeral, hostEphemeral.publicKey(), phoneTranscript);
    Bytes proof = phoneIdentity.sign(SecureChannel::proofMessage(phoneTranscript));
    // Host: proof checked, keys derived.
    bool proofOk =
        verifySignature(hello.identityKey, SecureChannel::proofMessage(transcript), proof);
    auto hostKeys =
        SecureChannel::sessionKeys(hostEphemeral, phoneEphemeral.publicKey(), transcript);
    if (!hostOk || !proofOk || !phoneKeys || !hostKeys) {
      state.SkipWithError("the handshake's cryptography failed");
      break;
    }
    benchmark::DoNotOptimize(phoneKeys);
    benchmark::DoNotOptimize(hostKeys);
  }
  state.counters["handshakes"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HandshakeCrypto)
    ->UseRealTime()
    ->MinTime(kCryptoMinTime)
    ->Unit(benchmark::kMicrosecond);

// The name the library gives a run registered with MinTime and UseRealTime.
std::string runName(const std::string& base, double minTime) {
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "/min_time:%.3f/real_time", minTime);
  return base + suffix;
}

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  using namespace tavlio;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, s] : summaries()) {
    std::printf("admission (%s): p50 %.0f us, p99 %.0f us, %.0f admissions/s over %zu cycles%s\n",
                name.c_str(), s.p50, s.p99, s.perSecond, s.samples,
                name == "drop" && !s.allResumed ? "  (not every admission resumed)" : "");
  }
  // How much of an admission is its cryptography: admission rate / bare handshake rate. The goal:
  // transport, framing, records and session start cost at most three times the cryptography.
  const std::string crypto = runName("BM_HandshakeCrypto", kCryptoMinTime);
  reporter.printRatio("admission (goodbye) / bare handshake crypto",
                      runName("BM_Admission/goodbye", kAdmissionMinTime), crypto, 0.25);
  reporter.printRatio("admission (drop) / bare handshake crypto",
                      runName("BM_Admission/drop", kAdmissionMinTime), crypto, 0.25);
  benchmark::Shutdown();
  return 0;
}
