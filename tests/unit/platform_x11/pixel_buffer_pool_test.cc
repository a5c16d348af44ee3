/*
 * Checks how PixelBufferPool recycles buffers, by comparing the addresses take() returns. A buffer
 * comes back once its last reference is gone, on whichever thread that happens. The pool keeps no
 * more buffers than its size, and a buffer may outlive the pool.
 */
#include "platform/linux/x11/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace tavlio {
namespace {

TEST(PixelBufferPool, ReusesOnlyBuffersNobodyElseHolds) {
  PixelBufferPool pool(64, 48, 3);
  PixelBufferRef held = pool.take();  // as the streamer keeps a snapshot
  const PixelBuffer* heldAt = held.get();
  // The temporary reference dies at the end of this statement, so the pointer serves only for
  // comparing addresses and must not be dereferenced.
  const PixelBuffer* released = pool.take().get();  // dropped at once
  EXPECT_NE(released, heldAt);
  std::shared_ptr<PixelBuffer> again = pool.take();
  EXPECT_EQ(again.get(), released);
  EXPECT_EQ(again->width(), 64);
  EXPECT_EQ(again->height(), 48);
  held.reset();
  EXPECT_EQ(pool.take().get(), heldAt);
  EXPECT_EQ(pool.size(), 2u);
}

TEST(PixelBufferPool, BeyondItsSizeHandsOutBuffersItDoesNotKeep) {
  PixelBufferPool pool(32, 32, 2);
  std::vector<std::shared_ptr<PixelBuffer>> out;
  for (int i = 0; i < 4; ++i)
    out.push_back(pool.take());
  EXPECT_EQ(pool.size(), 2u);
  // With a size of 2, the first two buffers taken are the ones the pool keeps.
  const std::set<const PixelBuffer*> kept = {out[0].get(), out[1].get()};
  for (size_t i = 0; i < out.size(); ++i)
    for (size_t j = i + 1; j < out.size(); ++j)
      EXPECT_NE(out[i].get(), out[j].get());
  out.clear();
  auto a = pool.take();
  auto b = pool.take();
  EXPECT_EQ((std::set<const PixelBuffer*>{a.get(), b.get()}), kept);
  auto c = pool.take();  // both kept ones are out again: a fresh one, not kept
  EXPECT_EQ(kept.count(c.get()), 0u);
  EXPECT_EQ(pool.size(), 2u);
}

TEST(PixelBufferPool, BufferReleasedOnAnotherThreadComesBack) {
  PixelBufferPool pool(64, 48, 2);
  std::shared_ptr<PixelBuffer> b = pool.take();
  b->y()[0] = 200;
  const PixelBuffer* at = b.get();
  // Moving the reference in makes the thread its sole owner, and join() ensures the release has
  // happened before the next take().
  std::thread([b = std::move(b)]() mutable {
    EXPECT_EQ(b->y()[0], 200);
    b.reset();
  }).join();
  EXPECT_EQ(pool.take().get(), at);
}

TEST(PixelBufferPool, BuffersOutliveThePool) {
  std::shared_ptr<PixelBuffer> b;
  {
    PixelBufferPool pool(16, 16, 2);
    b = pool.take();
  }
  b->y()[0] = 1;  // still valid; freed when released, with no pool to return to
  b.reset();
}

}  // namespace
}  // namespace tavlio
