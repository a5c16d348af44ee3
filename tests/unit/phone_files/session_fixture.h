// An authorized session between a PhoneClient and the protocol-built FakeHost on virtual time,
// with every message the host opened after admission kept (type and payload) and a way for the
// host to send sealed messages back. Also a private temporary folder per test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/sim_scheduler.h"
#include "fake_host.h"
#include "phone/phone_client.h"
#include "platform/sim/memory_stream.h"

namespace tavlio::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names in the folder (hidden ones included), sorted.
  std::vector<std::string> names() const;
  void write(const std::string& name, const std::string& contents) const;
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture();
  ~SessionFixture() override;

  // Messages the host received after admission.
  std::vector<std::pair<MessageType, Bytes>> hostReceived;
  // Messages the phone received in the session.
  std::vector<std::pair<MessageType, Bytes>> phoneReceived;

  void hostSends(MessageType type, ByteView payload);
  std::vector<Bytes> hostPayloads(MessageType type) const;

  SimScheduler sched;
  std::shared_ptr<SimQueue> phoneQueue, hostQueue;
  std::unique_ptr<MemoryStreamPair> pair;
  FakeHost host;
  std::shared_ptr<PhoneClient> client;
};

}  // namespace tavlio::testing
