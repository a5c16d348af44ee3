// What one address may hold and ask.
#include "rendezvous/limits.h"

#include <gtest/gtest.h>

namespace tavlio::rendezvous {
namespace {

TEST(AddressGateTest, ConnectionsPerAddressAndInAll) {
  GateLimits limits;
  limits.connections = 5;
  limits.perAddress = 3;
  AddressGate gate(limits);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(gate.admit("10.0.0.1"));
  EXPECT_FALSE(gate.admit("10.0.0.1"));
  EXPECT_TRUE(gate.admit("10.0.0.2"));
  EXPECT_TRUE(gate.admit("10.0.0.3"));
  EXPECT_FALSE(gate.admit("10.0.0.4"));  // five open in all
  gate.release("10.0.0.1");
  EXPECT_TRUE(gate.admit("10.0.0.4"));
  EXPECT_FALSE(gate.admit("10.0.0.1"));  // under its own limit, but five are open in all
  gate.release("10.0.0.1");
  EXPECT_TRUE(gate.admit("10.0.0.1"));
  EXPECT_EQ(gate.openFrom("10.0.0.1"), 2u);
  EXPECT_EQ(gate.open(), 5u);
  // A release of what was never admitted changes nothing.
  gate.release("10.9.9.9");
  EXPECT_EQ(gate.open(), 5u);
}

TEST(AddressGateTest, RequestRateRefillsOverTimeAndIsPerAddress) {
  GateLimits limits;
  limits.requestsPerSecond = 2;
  limits.requestBurst = 4;
  AddressGate gate(limits);
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(gate.request("a", 100));
  EXPECT_FALSE(gate.request("a", 100));
  EXPECT_TRUE(gate.request("b", 100));
  EXPECT_FALSE(gate.request("a", 100.4));  // 0.8 of a token
  EXPECT_TRUE(gate.request("a", 100.6));
  EXPECT_FALSE(gate.request("a", 100.6));
  // Long idle refills to the burst, no more.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(gate.request("a", 1000));
  EXPECT_FALSE(gate.request("a", 1000));
}

TEST(AddressGateTest, TheTableOfAddressesIsBounded) {
  GateLimits limits;
  limits.trackedAddresses = 3;
  limits.requestsPerSecond = 0.01;
  limits.requestBurst = 2;
  AddressGate gate(limits);
  EXPECT_TRUE(gate.admit("a"));
  EXPECT_TRUE(gate.admit("b"));
  EXPECT_TRUE(gate.request("c", 1));
  // Full of addresses with open connections or spent buckets: a new one is refused...
  EXPECT_FALSE(gate.admit("d"));
  EXPECT_FALSE(gate.request("d", 1.5));
  // ...until the idle one has refilled and is forgotten.
  EXPECT_TRUE(gate.request("d", 200));
}

}  // namespace
}  // namespace tavlio::rendezvous
