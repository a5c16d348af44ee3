/*
 * Checks what encoder probing writes to standard error. One test points descriptor 2 at a
 * temporary file while a factory tries three encoder specifications, then requires each captured
 * line to start with the announcement prefix. The other gives the announcing function a stream of
 * its own and compares the exact text.
 */
#include <gtest/gtest.h>

#include "platform/linux/ffmpeg/quiet_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/linux/ffmpeg/ffmpeg_video_encoder.h"

namespace tavlio {
namespace {

// What the process writes to standard error while `fn` runs.
template <typename Fn>
std::string standardErrorOf(Fn fn) {
  std::fflush(stderr);
  char path[] = "/tmp/tavlio-stderr-XXXXXX";
  const int file = mkstemp(path);
  EXPECT_GE(file, 0);
  unlink(path);
  // Redirecting the descriptor, not just the stdio stream, also catches libraries that write to
  // descriptor 2 directly.
  const int saved = dup(2);
  dup2(file, 2);
  fn();
  // Text still buffered here would otherwise come out on the restored descriptor and be missing
  // from the capture.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  char buf[4096];
  // Writes through descriptor 2 moved the shared offset to the end, so without the seek the first
  // read would return 0.
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buf, sizeof buf)) > 0;)
    text.append(buf, size_t(n));
  close(file);
  return text;
}

TEST(QuietProbe, ProbingEveryEncoderKindSaysOnlyWhichOneIsUsed) {
  // Hardware allowed: where none exists (as on a machine without a GPU) the probes fail, and
  // FFmpeg and libva would say why at length.
  FfmpegVideoEncoderFactory factory{
      FfmpegEncoderOptions{true, "/dev/dri/renderD128", "ultrafast", 1, nullptr}};
  int made = 0;
  const std::string err = standardErrorOf([&] {
    for (auto spec : {EncoderSpecification::lowLatencyHardware, EncoderSpecification::hardware,
                      EncoderSpecification::none}) {
      auto encoder = factory.create(320, 240, spec);
      if (encoder.ok()) {
        made += 1;
        encoder.value()->invalidate();
      }
    }
  });
  EXPECT_GE(made, 1);  // libx264 at least
  std::istringstream lines(err);
  int announced = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("tavlio: screen encoder: ", 0), 0u) << "unexpected output: " << line;
    announced += 1;
  }
  // An upper bound, because a kind used twice in a row is announced once.
  EXPECT_LE(announced, made);
}

TEST(QuietProbe, AnnouncesEachEncoderOnceUntilItChanges) {
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  announceEncoder("first kind", out);
  announceEncoder("first kind", out);
  announceEncoder("second kind", out);
  announceEncoder("second kind", out);
  std::rewind(out);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, n),
            "tavlio: screen encoder: first kind\ntavlio: screen encoder: second kind\n");
}

}  // namespace
}  // namespace tavlio
