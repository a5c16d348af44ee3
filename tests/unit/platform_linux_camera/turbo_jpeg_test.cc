#include "platform/linux/camera/turbo_jpeg_encoder.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>

namespace tavlio {
namespace {

// Decodes `jpeg` to 8-bit grey; empty when it does not decode.
std::vector<uint8_t> decodeGrey(const Bytes& jpeg, int& width, int& height) {
  tjhandle handle = tjInitDecompress();
  int subsamp = 0, colourspace = 0;
  std::vector<uint8_t> out;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsamp,
                          &colourspace) == 0) {
    out.resize(size_t(width) * size_t(height));
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), width, 0, height, TJPF_GRAY,
                      0) != 0)
      out.clear();
  }
  tjDestroy(handle);
  return out;
}

TEST(TurboJpeg, EncodesTheWholePictureStretchedFromVideoRange) {
  // 64 x 48: video black (16) on the left half, video white (235) on the right.
  auto picture = PixelBuffer::makeNV12(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      picture->y()[y * picture->yStride() + x] = x < 32 ? 16 : 235;
  std::memset(picture->uv(), 128, size_t(picture->uvStride()) * 24);
  TurboJpegEncoder encoder;
  auto jpeg = encoder.jpeg(*picture, 90);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xff);
  EXPECT_EQ((*jpeg)[1], 0xd8);
  int width = 0, height = 0;
  auto grey = decodeGrey(*jpeg, width, height);
  ASSERT_EQ(width, 64);
  ASSERT_EQ(height, 48);
  ASSERT_FALSE(grey.empty());
  // Full range after decoding: black near 0 and white near 255, away from the edge between.
  EXPECT_LE(grey[size_t(24 * 64 + 8)], 6);
  EXPECT_GE(grey[size_t(24 * 64 + 56)], 249);
  // A lower quality gives a smaller file of the same picture.
  auto rough = encoder.jpeg(*picture, 10);
  ASSERT_TRUE(rough);
  EXPECT_LT(rough->size(), jpeg->size());
}

}  // namespace
}  // namespace tavlio
