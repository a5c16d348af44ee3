// ServerContext: what the parts of the server share and never change after start-up: their
// dependencies, the host's identity and identifier, the paired-device store and the settings.
// Made once by HostServer on the thread that creates it and shared by the listener, admission
// and the live session; read on the server's queue (hostID and the device store from any thread).
#pragma once

#include <memory>
#include <string>

#include "protocol/secure_channel.h"
#include "server/host_server.h"
#include "server/paired_device_store.h"
#include "server/settings.h"

namespace tavlio {

class ServerContext {
 public:
  explicit ServerContext(HostServerDeps deps);

  const HostServerDeps& deps() const { return deps_; }
  SerialQueue& queue() const { return *deps_.queue; }
  const SigningKey& identity() const { return identity_; }
  const std::string& hostID() const { return hostID_; }
  PairedDeviceStore& devices() const { return *devices_; }
  const Settings& settings() const { return settings_; }
  // The computer's name as the phone is told it.
  std::string hostName() const;

 private:
  HostServerDeps deps_;
  SigningKey identity_;
  std::string hostID_;
  std::shared_ptr<PairedDeviceStore> devices_;
  Settings settings_;
};

}  // namespace tavlio
