/*
 * Checks that paired devices survive in a defaults store as one JSON array, and that the host's
 * identifier is made once and then reused. Each device test gets an empty in-memory store with the
 * device store on top, so it can write through one and examine the raw bytes in the other. Changes
 * by id read the stored list, alter it and write it back, which is why the tests also cover the
 * lock around that sequence, the observer called after it and the handling of bytes that cannot be
 * decoded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/sim/memory_defaults_store.h"
#include "server/paired_device_store.h"

namespace tavlio {
namespace {

// Fills the 32-byte key with one repeated value, so that entries sharing an id can be told apart
// by their key. The pairing time is fixed at 10.
PairedDevice device(std::string id, Date lastSeen, uint8_t keyByte = 1) {
  return PairedDevice{id, "Name " + id, Bytes(32, keyByte), 10, lastSeen};
}

class ServerDeviceStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  PairedDeviceStore store{defaults};
};

TEST_F(ServerDeviceStoreTest, EmptyWithoutStoredValue) {
  EXPECT_TRUE(store.all().empty());
  EXPECT_FALSE(store.find("A").has_value());
}

TEST_F(ServerDeviceStoreTest, StoredFormIsTheJsonArray) {
  store.save({PairedDevice{"A", "Phone", Bytes{1, 2, 3}, 1.5, 2.25}});
  auto data = defaults->getData("pairedDevices.v2");
  ASSERT_TRUE(data.has_value());
  auto doc = nlohmann::json::parse(toString(*data));
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 1u);
  // The key bytes 1, 2, 3 are stored as base64, "AQID", and both times as plain numbers that keep
  // their fractions.
  EXPECT_EQ(doc[0],
            nlohmann::json::parse(R"({"id":"A","name":"Phone","identityKey":"AQID","pairedAt":1.5,)"
                                  R"("lastSeen":2.25})"));
}

TEST_F(ServerDeviceStoreTest, ReadsMostRecentFirstKeepingOrderOfTies) {
  // A and C tie at 100 and must keep their written order, so the sort has to be stable.
  store.save({device("A", 100), device("B", 200), device("C", 100), device("D", 300)});
  std::vector<std::string> ids;
  for (auto& d : store.all())
    ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"D", "B", "A", "C"}));
}

TEST_F(ServerDeviceStoreTest, FindOfDuplicatedIdGivesMostRecentlySeen) {
  // The newest entry stands in the middle, so neither taking the first match nor the last would
  // find key 2.
  store.save({device("A", 100, 1), device("A", 300, 2), device("A", 200, 3)});
  auto found = store.find("A");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->lastSeen, 300);
  EXPECT_EQ(found->identityKey, Bytes(32, 2));
  EXPECT_FALSE(store.find("a").has_value());  // case-sensitive
}

TEST_F(ServerDeviceStoreTest, RepairWithNewKeyLeavesOneEntry) {
  store.upsert(device("A", 100, 1));
  store.upsert(device("B", 150, 1));
  PairedDevice again{"A", "Renamed", Bytes(32, 9), 500, 500};
  // An entry with the same id is replaced whole, key and pairing time included. A second entry
  // would leave the old key stored.
  store.upsert(again);
  auto list = store.all();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], again);
  EXPECT_EQ(list[1].id, "B");
}

TEST_F(ServerDeviceStoreTest, TouchRefreshesNameAndLastSeenOnlyForStoredDevices) {
  store.upsert(device("A", 100));
  EXPECT_TRUE(store.touch("A", "New", 400));
  auto a = store.find("A");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->name, "New");
  EXPECT_EQ(a->lastSeen, 400);
  // Unlike pairing again, a touch keeps the original pairing time.
  EXPECT_EQ(a->pairedAt, 10);
  EXPECT_FALSE(store.touch("Z", "Nobody", 500));
  EXPECT_EQ(store.all().size(), 1u);
}

TEST_F(ServerDeviceStoreTest, RemoveTakesEveryEntryOfThatId) {
  store.save({device("A", 1), device("B", 2), device("A", 3)});
  store.remove("A");
  auto list = store.all();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "B");
}

TEST_F(ServerDeviceStoreTest, TheObserverHearsOfEveryWriteAfterItAndOutsideTheLock) {
  std::vector<std::string> heard;
  // Reading the store from the observer would deadlock if it were called under the lock.
  store.setOnChange([&] {
    std::string ids;
    for (const auto& d : store.all())
      ids += d.id;
    heard.push_back(ids);
  });
  store.save({device("A", 1)});
  store.upsert(device("B", 2));
  EXPECT_TRUE(store.touch("A", "New", 3));
  EXPECT_FALSE(store.touch("Z", "Nobody", 4));
  store.remove("B");
  // B is newer after the upsert, giving "BA"; touching A with time 3 puts it ahead, giving "AB".
  // The touch of Z writes nothing and so adds no entry.
  EXPECT_EQ(heard, (std::vector<std::string>{"A", "BA", "AB", "A"}));
  store.setOnChange(nullptr);
  store.remove("A");
  EXPECT_EQ(heard.size(), 4u);
}

TEST_F(ServerDeviceStoreTest, UndecodableDataReadsEmptyAndIsKeptAside) {
  const std::string bad[] = {
      "not json",
      R"({"id":"A"})",
      R"([{"id":"A","name":"n","identityKey":"***","pairedAt":1,"lastSeen":1}])",
      R"([{"id":"A","name":"n","identityKey":"AQID","pairedAt":"1","lastSeen":1}])",
      R"([{"id":"A","name":"n","identityKey":"AQID","pairedAt":1}])",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    // Each round replaces the bytes left by the previous one and clears the copy, so a copy found
    // later belongs to this text.
    defaults->setData("pairedDevices.v2", toBytes(text));
    defaults->remove("pairedDevices.v2.unreadable");
    EXPECT_TRUE(store.all().empty());
    EXPECT_FALSE(store.find("A").has_value());
    // Writing over unreadable bytes must not lose them: they are found under the second key
    // afterwards, while the new list holds just N.
    store.upsert(device("N", 1));
    EXPECT_EQ(defaults->getData("pairedDevices.v2.unreadable"), toBytes(text));
    EXPECT_EQ(store.all().size(), 1u);
  }
  // Data of another type under the key reads as nothing; a readable list is not copied aside.
  defaults->remove("pairedDevices.v2.unreadable");
  store.upsert(device("M", 2));
  EXPECT_FALSE(defaults->contains("pairedDevices.v2.unreadable"));
}

TEST_F(ServerDeviceStoreTest, ConcurrentRemoveIsNotUndoneByAdmission) {
  // One thread keeps admitting A (touch) while another removes it; once removed, no later
  // touch may bring it back.
  for (int round = 0; round < 50; ++round) {
    store.save({device("A", 1), device("B", 1)});
    std::atomic<bool> removed{false};
    std::atomic<bool> resurrected{false};
    std::thread admitter([&] {
      for (int i = 0; i < 50; ++i) {
        // The flag must be read before the touch. Read afterwards, it could already be set for a
        // touch that rightly succeeded just before the removal.
        bool wasRemoved = removed.load();
        bool touched = store.touch("A", "A", 2 + i);
        if (wasRemoved && touched)
          resurrected = true;
      }
    });
    store.remove("A");
    // Set only after remove has returned, so a thread that sees it knows the removal is complete.
    removed = true;
    admitter.join();
    EXPECT_FALSE(resurrected.load());
    EXPECT_FALSE(store.find("A").has_value());
    // B must survive the competing writes: losing it would mean one thread had written back an
    // incomplete list.
    EXPECT_TRUE(store.find("B").has_value());
  }
}

TEST(ServerHostIdTest, MadeOnceUpperCaseThenReused) {
  MemoryDefaultsStore defaults;
  std::string id = loadHostID(defaults);
  // 36 characters with a dash at index 8 is the text form of a UUID.
  ASSERT_EQ(id.size(), 36u);
  for (char ch : id)
    EXPECT_FALSE(ch >= 'a' && ch <= 'z') << id;
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(defaults.getString("hostID"), id);
  EXPECT_EQ(loadHostID(defaults), id);
}

}  // namespace
}  // namespace tavlio
