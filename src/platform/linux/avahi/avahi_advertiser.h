// AvahiAdvertiser: DNS-SD advertisement through the avahi-daemon (libavahi-client on its own
// threaded poll). One service of the given name, type and port in the default domain, without
// TXT record. A name taken by another host is replaced by Avahi's alternative ("Name #2"); a
// daemon that restarts gets the service again. When no daemon answers, onUnavailable is called
// once (on the poll thread) and the advertiser keeps waiting for one to appear.
// Thread-safe: advertise() and withdraw() may be called from any thread but the poll's own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/dns_sd.h"

namespace tavlio {

class AvahiAdvertiser : public DnsSdAdvertiser {
 public:
  AvahiAdvertiser();
  ~AvahiAdvertiser() override;
  AvahiAdvertiser(const AvahiAdvertiser&) = delete;
  AvahiAdvertiser& operator=(const AvahiAdvertiser&) = delete;

  void advertise(const std::string& name, const std::string& type, uint16_t port) override;
  void withdraw() override;

  // The name the daemon confirmed for the service (after collisions); empty until then.
  std::string establishedName() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The longest prefix of `name` that DNS-SD takes as an instance name (63 bytes, whole UTF-8
// characters); "Mac" when nothing is left.
std::string dnsSdInstanceName(const std::string& name);

}  // namespace tavlio
