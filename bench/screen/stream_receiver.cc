// bench_screen_receiver: the far end of the screen benchmarks. It receives one H.264 stream on
// loopback, decodes it with libavcodec (stamp_decoder.h), reads every picture's clock strip and
// logs, one line each,
//   frame <µs at decode> <strip µs or -> <W>x<H> <µs in>   every decoded picture (and when its
//                                                          last data reached the decoder)
//   bytes <µs> <n>                                   every read from the peer's socket
// (the times are CLOCK_MONOTONIC, like the strip's). Two ways in:
//   bench_screen_receiver listen PORT --log FILE [--seconds S]
//       accepts one TCP connection on 127.0.0.1:PORT carrying a raw Annex-B stream (what
//       ffmpeg's tcp:// output and GStreamer's tcpclientsink send);
//   bench_screen_receiver session HOST PORT --identity FILE --log FILE [--seconds S]
//       [--width W --height H --fps F]
//       holds a session with a tavlio host as an already paired phone and decodes its
//       videoFormat / videoFrame messages.
// Ends after S seconds (default 30) or when the stream ends; prints a summary on stderr.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock_strip.h"
#include "phone/cli_options.h"
#include "phone/h264_annexb.h"
#include "phone/live_session.h"
#include "phone/phone_runtime.h"
#include "protocol/payloads.h"
#include "stamp_decoder.h"

namespace {

using tavlio::bench::monotonicMicros;
using tavlio::bench::StampDecoder;

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
  stopRequested = 1;
}

// Offset of the last Annex-B start code (00 00 01) at or after `from`, or npos.
size_t lastStartCode(const std::vector<uint8_t>& b) {
  for (size_t i = b.size() >= 3 ? b.size() - 3 : 0; i + 3 <= b.size(); --i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
      return i > 0 && b[i - 1] == 0 ? i - 1 : i;
    if (i == 0)
      break;
  }
  return std::string::npos;
}

// Raw Annex-B over TCP has no framing: a NAL unit is known to be whole when the next start code
// arrives, or when the sender has stopped writing (nothing more within 1 ms): writers put out
// whole packets, so an idle socket means the unit at the end is complete.
int runListen(int port, double seconds, std::FILE* log) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(server, 1) != 0) {
    std::fprintf(stderr, "bench_screen_receiver: cannot listen on 127.0.0.1:%d: %s\n", port,
                 std::strerror(errno));
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  const uint64_t deadline = monotonicMicros() + uint64_t(seconds * 1e6);
  pollfd accepting{server, POLLIN, 0};
  while (!stopRequested && monotonicMicros() < deadline && poll(&accepting, 1, 100) == 0) {
  }
  if (stopRequested || monotonicMicros() >= deadline) {
    std::fprintf(stderr, "bench_screen_receiver: nobody connected\n");
    return 1;
  }
  int fd = accept(server, nullptr, nullptr);
  close(server);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  StampDecoder decoder(log);
  if (!decoder.ok()) {
    std::fprintf(stderr, "bench_screen_receiver: no H.264 decoder in libavcodec\n");
    return 1;
  }
  std::vector<uint8_t> pending;
  std::vector<uint8_t> chunk(1 << 20);
  uint64_t total = 0, cuts = 0;
  bool tailFlushed = false;
  while (!stopRequested && monotonicMicros() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, pending.empty() ? 100 : 1);
    if (ready == 0) {
      if (!pending.empty()) {
        decoder.decode(pending.data(), pending.size());
        pending.clear();
        tailFlushed = true;
      }
      continue;
    }
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n <= 0)
      break;
    const uint64_t now = monotonicMicros();
    std::fprintf(log, "bytes %llu %zd\n", (unsigned long long)now, n);
    total += uint64_t(n);
    if (tailFlushed && pending.empty() &&
        !(n >= 3 && chunk[0] == 0 && chunk[1] == 0 && (chunk[2] == 1 || chunk[2] == 0)))
      ++cuts;  // the unit flushed on idle was not whole after all
    tailFlushed = false;
    pending.insert(pending.end(), chunk.begin(), chunk.begin() + n);
    const size_t last = lastStartCode(pending);
    if (last != std::string::npos && last > 0) {
      decoder.decode(pending.data(), last);
      pending.erase(pending.begin(), pending.begin() + long(last));
    }
  }
  if (!pending.empty())
    decoder.decode(pending.data(), pending.size());
  close(fd);
  std::fprintf(stderr,
               "bench_screen_receiver: %llu bytes, %llu pictures (%llu with a readable clock), "
               "%llu decode errors, %llu units cut on idle\n",
               (unsigned long long)total, (unsigned long long)decoder.pictures(),
               (unsigned long long)decoder.readable(), (unsigned long long)decoder.errors(),
               (unsigned long long)cuts);
  return decoder.pictures() > 0 ? 0 : 1;
}

int runSession(std::vector<std::string> phoneArgs, double seconds, std::FILE* log) {
  auto options = tavlio::parseCommandLine(phoneArgs);
  if (!options) {
    std::fprintf(stderr, "bench_screen_receiver: %s\n", options.error().c_str());
    return 2;
  }
  options->seconds = seconds;
  auto runtime = tavlio::PhoneRuntime::create(*options);
  if (!runtime) {
    std::fprintf(stderr, "bench_screen_receiver: %s\n", runtime.error().c_str());
    return 1;
  }
  tavlio::PhoneRuntime& rt = **runtime;
  StampDecoder decoder(log);
  if (!decoder.ok()) {
    std::fprintf(stderr, "bench_screen_receiver: no H.264 decoder in libavcodec\n");
    return 1;
  }
  tavlio::LiveSession session(rt, /*sendConfig=*/true);
  tavlio::WorkHandle end;
  session.onAuthorized = [&](const tavlio::Authorized&) {
    end = rt.after(seconds, [&session] { session.endWithGoodbye(); });
  };
  session.onMessage = [&](tavlio::MessageType type, const tavlio::Bytes& payload) {
    // Sealed frames: header (5), inner type (1) and tag (16) around every payload.
    std::fprintf(log, "bytes %llu %zu\n", (unsigned long long)monotonicMicros(),
                 payload.size() + 22);
    if (type == tavlio::MessageType::videoFormat) {
      if (auto sets = tavlio::decodeVideoFormat(payload)) {
        const tavlio::Bytes annexB = tavlio::parameterSetsToAnnexB(*sets);
        decoder.decode(annexB.data(), annexB.size());
      }
    } else if (type == tavlio::MessageType::videoFrame) {
      if (auto frame = tavlio::decodeVideoFrame(payload)) {
        if (auto annexB = tavlio::lengthPrefixedToAnnexB(frame->accessUnit))
          decoder.decode(annexB->data(), annexB->size());
      }
    }
  };
  session.start();
  const int status = rt.run();
  if (end)
    end->cancel();
  std::fprintf(stderr,
               "bench_screen_receiver: %llu pictures (%llu with a readable clock), %llu decode "
               "errors\n",
               (unsigned long long)decoder.pictures(), (unsigned long long)decoder.readable(),
               (unsigned long long)decoder.errors());
  return status == 0 && decoder.pictures() > 0 ? 0 : 1;
}

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: bench_screen_receiver listen PORT --log FILE [--seconds S]\n"
               "       bench_screen_receiver session HOST PORT --identity FILE --log FILE\n"
               "             [--seconds S] [--width W --height H --fps F]\n"
               "Receives one H.264 stream on loopback, decodes it and logs each picture's age\n"
               "(from the clock strip painted by bench_screen_painter) and the bytes received.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
  }
  std::string logPath;
  double seconds = 30;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--log" && i + 1 < args.size()) {
      logPath = args[++i];
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      char* end = nullptr;
      seconds = std::strtod(args[++i].c_str(), &end);
      if (*end || seconds <= 0) {
        std::fprintf(stderr, "bench_screen_receiver: bad --seconds: %s\n", args[i].c_str());
        return 2;
      }
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty() || logPath.empty()) {
    usage(stderr);
    return 2;
  }
  std::FILE* log = std::fopen(logPath.c_str(), "w");
  if (!log) {
    std::fprintf(stderr, "bench_screen_receiver: cannot write %s: %s\n", logPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  int status = 2;
  if (rest[0] == "listen" && rest.size() == 2) {
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    status = runListen(std::atoi(rest[1].c_str()), seconds, log);
  } else if (rest[0] == "session" && rest.size() >= 3) {
    status = runSession(rest, seconds, log);
  } else {
    usage(stderr);
  }
  std::fclose(log);
  return status;
}
