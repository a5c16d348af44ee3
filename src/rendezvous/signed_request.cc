/*
 * Authenticates a request in steps: decode its items, compare the time, check the signature, then
 * claim it on the bus. The first failing step answers through done at once; otherwise the answer
 * comes from the claim's callback.
 */
#include "rendezvous/signed_request.h"

#include <charconv>
#include <cmath>

#include "base/base64.h"
#include "protocol/secure_channel.h"

namespace tavlio::rendezvous {

const char* authFailureName(AuthFailure failure) {
  switch (failure) {
    case AuthFailure::malformed:
      return "malformed";
    case AuthFailure::badSignature:
      return "bad signature";
    case AuthFailure::expired:
      return "expired";
    case AuthFailure::fromTheFuture:
      return "from the future";
    case AuthFailure::replayed:
      return "replayed";
  }
  return "malformed";
}

int authFailureStatus(AuthFailure failure) {
  return failure == AuthFailure::malformed ? 400 : 401;
}

std::optional<SignedBy> SignedRequestVerifier::parse(const WebRequest& request, Bytes* signature) {
  auto pk = request.item("pk");
  auto ts = request.item("ts");
  auto sig = request.item("sig");
  // Unpadded base64url takes 43 characters for 32 bytes and 86 for 64. Twelve digits of ts fit an
  // int64_t and convert to double exactly.
  if (!pk || !ts || !sig || pk->size() != 43 || sig->size() != 86 || ts->empty() || ts->size() > 12)
    return std::nullopt;
  int64_t t = 0;
  auto [end, ec] = std::from_chars(ts->data(), ts->data() + ts->size(), t);
  // The explicit minus test catches "-0", which parses to zero and would pass t < 0.
  if (ec != std::errc() || end != ts->data() + ts->size() || (*ts)[0] == '-' || t < 0)
    return std::nullopt;
  auto key = base64UrlDecode(*pk);
  auto s = base64UrlDecode(*sig);
  if (!key || key->size() != 32 || !s || s->size() != 64)
    return std::nullopt;
  if (signature)
    *signature = std::move(*s);
  return SignedBy{std::move(*key), t};
}

void SignedRequestVerifier::verify(const WebRequest& request,
                                   const std::function<std::string(int64_t ts)>& message,
                                   std::function<void(std::optional<AuthFailure>, SignedBy)> done) {
  Bytes signature;
  auto signer = parse(request, &signature);
  if (!signer)
    return done(AuthFailure::malformed, SignedBy{});
  // Whole seconds make both ends inclusive: at 1000.9, ts 700 to 1300 pass, while 699 is expired
  // and 1301 is from the future.
  double now = std::floor(clock_.unixNow());
  if (double(signer->ts) < now - kWindowSeconds)
    return done(AuthFailure::expired, *signer);
  if (double(signer->ts) > now + kWindowSeconds)
    return done(AuthFailure::fromTheFuture, *signer);
  // Runs before the claim, so a request with a bad signature leaves no entry on the bus.
  if (!verifySignature(signer->publicKey, toBytes(message(signer->ts)), signature))
    return done(AuthFailure::badSignature, *signer);
  std::string key = "tavlio:seen:" + request.path + "|" + *request.item("sig");
  // A ts 300 seconds ahead stays acceptable for 600 seconds, so the claim must last both halves of
  // the window.
  bus_.claim(key, int(2 * kWindowSeconds),
             [signer = *signer, done = std::move(done)](bool fresh) mutable {
               done(fresh ? std::nullopt : std::optional(AuthFailure::replayed), std::move(signer));
             });
}

}  // namespace tavlio::rendezvous
