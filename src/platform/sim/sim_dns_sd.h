// SimDnsSd: a DnsSdAdvertiser that records what was advertised. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dns_sd.h"

namespace tavlio {

class SimDnsSd : public DnsSdAdvertiser {
 public:
  struct Record {
    std::string name, type;
    uint16_t port = 0;
    bool operator==(const Record&) const = default;
  };

  void advertise(const std::string& name, const std::string& type, uint16_t port) override;
  void withdraw() override;

  // The record advertised now, if any, and every advertise() call in order.
  std::optional<Record> current() const;
  std::vector<Record> history() const;

 private:
  mutable std::mutex lock_;
  std::optional<Record> current_;
  std::vector<Record> history_;
};

}  // namespace tavlio
