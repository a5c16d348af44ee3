// PhoneRuntime's own contract for the commands that run on it.
#include "phone/phone_runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

namespace tavlio {
namespace {

// A command's timers refer to its state by reference; the ones still pending when run() returns
// are cancelled then, so their handlers (and what they hold) go before the command's state does.
TEST(PhoneRuntimeTest, TimersStillPendingWhenRunEndsAreCancelledAndReleased) {
  char pattern[] = "/tmp/phone-runtime-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  CliOptions options;
  options.identityPath = std::string(pattern) + "/identity.json";
  testing::internal::CaptureStderr();  // "created a new identity ..."
  auto runtime = PhoneRuntime::create(options);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(runtime) << runtime.error();
  PhoneRuntime& rt = **runtime;

  auto state = std::make_shared<int>(0);
  bool fired = false;
  rt.after(0, [&] { rt.finish(7); });
  WorkHandle pending = rt.after(3600, [state, &fired] { fired = true; });
  EXPECT_EQ(rt.run(), 7);
  EXPECT_TRUE(pending->isCancelled());
  EXPECT_FALSE(fired);
  EXPECT_EQ(state.use_count(), 1) << "the pending handler still holds what it captured";
  runtime->reset();
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace tavlio
