#include "platform/linux/wayland/pipewire_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavlio {
namespace {

// The source repeats its last picture on a still screen; only changes go on.
TEST(PipeWireFrames, OnlyChangedPicturesAreTaken) {
  std::string kept;
  std::vector<uint8_t> picture(64 * 4, 0x20);
  EXPECT_TRUE(takeIfChanged(kept, picture.data(), picture.size()));   // the first
  EXPECT_FALSE(takeIfChanged(kept, picture.data(), picture.size()));  // repeated
  picture.back() = 0x21;                                              // one byte, at the end
  EXPECT_TRUE(takeIfChanged(kept, picture.data(), picture.size()));
  EXPECT_FALSE(takeIfChanged(kept, picture.data(), picture.size()));
  // Another size is another picture, even with the same bytes at its start.
  EXPECT_TRUE(takeIfChanged(kept, picture.data(), picture.size() / 2));
}

}  // namespace
}  // namespace tavlio
