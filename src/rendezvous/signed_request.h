// Checks the signed query items pk, ts, sig of a request: the key and signature well formed,
// ts within the window around this service's clock, the signature good for the message the
// endpoint expects, and the query never seen before (claimed on the bus for twice the window,
// so no instance takes it twice). On the service's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.h"
#include "base/wall_clock.h"
#include "rendezvous/bus.h"
#include "rendezvous/web.h"

namespace tavlio::rendezvous {

enum class AuthFailure { malformed, badSignature, expired, fromTheFuture, replayed };
const char* authFailureName(AuthFailure failure);
// The HTTP status a failure answers with (400 malformed, 401 otherwise).
int authFailureStatus(AuthFailure failure);

struct SignedBy {
  Bytes publicKey;  // 32 bytes
  int64_t ts = 0;
};

class SignedRequestVerifier {
 public:
  static constexpr double kWindowSeconds = 300;

  SignedRequestVerifier(const WallClock& clock, Bus& bus) : clock_(clock), bus_(bus) {}

  // The items of `request` as (public key, ts), or nothing when malformed.
  static std::optional<SignedBy> parse(const WebRequest& request, Bytes* signature);

  // Verifies `request` against the message `message(ts)` builds; done(failure or none, signer).
  // The replay claim is keyed by the request's path and signature.
  void verify(const WebRequest& request,
              const std::function<std::string(int64_t ts)>& message,
              std::function<void(std::optional<AuthFailure>, SignedBy)> done);

 private:
  const WallClock& clock_;
  Bus& bus_;
};

}  // namespace tavlio::rendezvous
