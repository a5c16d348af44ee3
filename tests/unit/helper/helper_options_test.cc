/*
 * Checks how an argument list becomes the helper's options: what an empty list yields, how a full
 * set of flags overrides it, and which lists are refused with no options and a text left in error.
 */
#include <gtest/gtest.h>

#include "helper/helper_options.h"

namespace tavlio {
namespace {

TEST(HelperOptionsTest, DefaultsAreTheInstalledOnes) {
  std::string error;
  std::optional<HelperOptions> o = parseHelperOptions({}, error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->socketPath, "/run/tavlio/helper.sock");
  EXPECT_EQ(o->group, "tavlio");
  EXPECT_EQ(o->client, "/usr/bin/tavlio");
  EXPECT_EQ(o->timing.checkInTimeout, 180);
  EXPECT_EQ(o->timing.watchdogInterval, 30);
}

TEST(HelperOptionsTest, ValuesAndRefusals) {
  std::string error;
  std::optional<HelperOptions> o = parseHelperOptions(
      {"--socket", "/tmp/x/h.sock", "--watchdog-seconds", "3", "--watchdog-interval", "0.5",
       "--client", "/opt/t", "--group", "staff", "--wake-interface", "eth1"},
      error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->socketPath, "/tmp/x/h.sock");
  EXPECT_EQ(o->timing.checkInTimeout, 3);
  // The interval may be a fraction of a second, and 0.5 is exact in binary, so plain equality
  // holds.
  EXPECT_EQ(o->timing.watchdogInterval, 0.5);
  EXPECT_EQ(o->wakeInterface, "eth1");
  // The refusals cover a flag without its value, numbers that are zero, negative or followed by
  // letters, an unknown flag, an empty path and a stray word.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--socket"},
                                       {"--watchdog-seconds", "0"},
                                       {"--watchdog-seconds", "3s"},
                                       {"--watchdog-interval", "-1"},
                                       {"--frobnicate", "1"},
                                       {"--client", ""},
                                       {"stray"}}) {
    EXPECT_FALSE(parseHelperOptions(bad, error)) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace tavlio
