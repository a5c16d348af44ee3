// DNS-SD advertisement of the host's listener. advertise() may be called again with a new port
// (it replaces the old record); withdraw() ends it. Thread-safe; failures are reported once
// through onUnavailable (the host keeps serving, it just cannot be discovered).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavlio {

class DnsSdAdvertiser {
 public:
  virtual ~DnsSdAdvertiser() = default;
  std::function<void(std::string reason)> onUnavailable;
  virtual void advertise(const std::string& name, const std::string& type, uint16_t port) = 0;
  virtual void withdraw() = 0;
};

}  // namespace tavlio
