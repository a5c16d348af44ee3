/*
 * Converts between raw RGBA pixels and PNG bytes held in memory. Each function creates its own
 * libspng context and takes it through options, header and image data in that order, so calls
 * share no state. A failed check returns nullopt, and the context is freed on each way out.
 */
#include "platform/linux/png/spng_codec.h"

#include <spng.h>

#include <memory>

namespace tavlio {

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

}  // namespace

std::optional<Bytes> encodeRgbaPng(int width, int height, ByteView rgba) {
  // Multiplying in size_t keeps 50000 x 50000 x 4 at 10000000000 instead of overflowing int. The
  // sign checks come first, as a negative int would become a huge size_t.
  if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4)
    return std::nullopt;
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx)
    return std::nullopt;
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(width);
  ihdr.height = uint32_t(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (spng_set_ihdr(ctx.get(), &ihdr) != 0)
    return std::nullopt;
  if (spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) !=
      0)
    return std::nullopt;
  size_t size = 0;
  int error = 0;
  // The caller owns this buffer, which is why it is copied and then freed here.
  void* data = spng_get_png_buffer(ctx.get(), &size, &error);
  if (!data || error)
    return std::nullopt;
  Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  return out;
}

std::optional<IconPixels> decodePngToRgba(ByteView png, int maxSide) {
  Context ctx(spng_ctx_new(0));
  if (!ctx || png.empty())
    return std::nullopt;
  spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
  // Set before the header is read, so an oversized image fails before `out` is allocated for it.
  spng_set_image_limits(ctx.get(), uint32_t(maxSide), uint32_t(maxSide));
  spng_set_chunk_limits(ctx.get(), 1 << 22, 1 << 24);
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0)
    return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0)
    return std::nullopt;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0)
    return std::nullopt;
  IconPixels out;
  out.width = int(ihdr.width);
  out.height = int(ihdr.height);
  out.rgba.resize(size);
  // SPNG_DECODE_TRNS turns a tRNS chunk's transparency into alpha.
  if (spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0)
    return std::nullopt;
  return out;
}

}  // namespace tavlio
