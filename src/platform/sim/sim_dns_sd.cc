/*
 * Keeps the record advertised now and a history of all advertised, under one mutex. Advertising
 * again replaces the current record; withdrawing clears it but leaves the history. Readers get
 * copies.
 */
#include "platform/sim/sim_dns_sd.h"

namespace tavlio {

void SimDnsSd::advertise(const std::string& name, const std::string& type, uint16_t port) {
  std::lock_guard<std::mutex> guard(lock_);
  current_ = Record{name, type, port};
  history_.push_back(*current_);
}

void SimDnsSd::withdraw() {
  std::lock_guard<std::mutex> guard(lock_);
  current_.reset();
}

std::optional<SimDnsSd::Record> SimDnsSd::current() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

std::vector<SimDnsSd::Record> SimDnsSd::history() const {
  std::lock_guard<std::mutex> guard(lock_);
  return history_;
}

}  // namespace tavlio
