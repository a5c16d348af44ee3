/*
 * Checks that WakeOnLanKeeper turns on waking by magic packet, remembers what was set before, and
 * puts back only what it changed. The fake device holds the supported and enabled flags and logs
 * each write, so tests can judge both the final state and the number of writes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "helper/wake_on_lan.h"

namespace tavlio {
namespace {

constexpr uint32_t kMagic = WolDevice::kWakeMagic;
// A second wake flag, there to show that enabling adds to the user's flags and does not replace
// them.
constexpr uint32_t kPhy = 1u << 0;

class FakeWolDevice : public WolDevice {
 public:
  std::optional<Options> read() override {
    if (!present)
      return std::nullopt;
    return options;
  }
  bool write(uint32_t enabled) override {
    // Logged before the refusal, so writes counts attempts; options changes only when the write
    // succeeds.
    writes.push_back(enabled);
    if (!writable)
      return false;
    options.enabled = enabled;
    return true;
  }
  bool present = true;
  bool writable = true;
  Options options;
  std::vector<uint32_t> writes;
};

TEST(WakeOnLanTest, EnablesMagicPacketAndPutsBackWhatItFound) {
  FakeWolDevice dev;
  dev.options = {kMagic | kPhy, kPhy};
  WakeOnLanKeeper keeper(&dev);
  EXPECT_TRUE(keeper.enable());
  EXPECT_EQ(dev.options.enabled, kMagic | kPhy);
  EXPECT_TRUE(keeper.enable()) << "a second enable changes nothing";
  // The second enable() must not take the changed flags for the original ones, or restore() would
  // leave the magic packet flag on.
  EXPECT_EQ(dev.writes.size(), 1u);
  keeper.restore();
  EXPECT_EQ(dev.options.enabled, kPhy);
  keeper.restore();
  EXPECT_EQ(dev.writes.size(), 2u) << "nothing left to restore";
}

TEST(WakeOnLanTest, AUserSettingThatAlreadyWakesIsNeverTurnedOff) {
  FakeWolDevice dev;
  dev.options = {kMagic, kMagic};
  WakeOnLanKeeper keeper(&dev);
  EXPECT_TRUE(keeper.enable());
  keeper.restore();
  EXPECT_TRUE(dev.writes.empty());
  EXPECT_EQ(dev.options.enabled, kMagic);
}

TEST(WakeOnLanTest, FailsWithoutAnInterfaceThatCanWakeByMagicPacket) {
  struct Case {
    const char* name;
    bool present, writable;
    uint32_t supported;
  } cases[] = {{"no interface", false, true, kMagic},
               {"no magic packet", true, true, kPhy},
               {"write refused", true, false, kMagic}};
  for (const Case& c : cases) {
    FakeWolDevice dev;
    dev.present = c.present;
    dev.writable = c.writable;
    dev.options = {c.supported, 0};
    WakeOnLanKeeper keeper(&dev);
    EXPECT_FALSE(keeper.enable()) << c.name;
    EXPECT_FALSE(keeper.changedByUs()) << c.name;
    keeper.restore();
    // The one write allowed is the refused attempt made by enable(); a second could only come from
    // restore().
    EXPECT_LE(dev.writes.size(), 1u) << c.name << ": restore wrote something it never changed";
  }
  // With no device at all, enable() fails and restore() has to be harmless.
  WakeOnLanKeeper none(nullptr);
  EXPECT_FALSE(none.enable());
  none.restore();
}

}  // namespace
}  // namespace tavlio
