/*
 * Decides which HTTP requests are answered and which WebSocket upgrades become a HostSocket,
 * PhoneSocket or RelayEnd. request() and upgrade() check the shape of the path first, then an
 * authorize method checks the signature, and only then are the bus records for presence, phones or
 * sessions read. Steps run in the callback of the one before and end in a refusal or the next
 * step. Because those callbacks can outlive the service, they hold a weak pointer to alive_ and
 * give up when it is gone.
 */
#include "rendezvous/rendezvous_service.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "protocol/rendezvous_signing.h"
#include "rendezvous/host_socket.h"
#include "rendezvous/ice_config.h"
#include "rendezvous/phone_socket.h"
#include "rendezvous/published_phones.h"
#include "rendezvous/relay_end.h"

namespace tavlio::rendezvous {
namespace {

// Leaves out the leading slash but keeps empty parts: "/v1/ice" gives "v1" and "ice", and
// "/v1/ice/" a third, empty part, so a trailing slash changes the count that the routes compare. A
// path without a leading slash gives no parts.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  if (path.empty() || path[0] != '/')
    return parts;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos)
      slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

constexpr size_t kSignalMessage = 64 * 1024;

}  // namespace

RendezvousService::RendezvousService(SerialQueue& queue,
                                     const WallClock& clock,
                                     Bus& bus,
                                     EventLog& log,
                                     ServiceConfig config)
    : ctx_(queue, clock, bus, log, std::move(config)), verifier_(clock, bus) {}

RendezvousService::~RendezvousService() = default;

// Capitals are refused rather than folded, so a room has a single spelling in bus names, counters
// and the comparison with roomIdentifier().
bool RendezvousService::isRoom(const std::string& text) {
  if (text.size() != 64)
    return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

// Letters, digits and hyphens only, which keeps spaces and slashes out of the bus names built from
// it; at least 8 characters, so the eight that RelayEnd logs are there.
bool RendezvousService::isSession(const std::string& text) {
  if (text.size() < 8 || text.size() > 64)
    return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

void RendezvousService::refused(const WebRequest& request, int status, const std::string& reason) {
  ctx_.log.event("refused", {{"path", request.path.substr(0, 200)},
                             {"address", request.remote},
                             {"status", status},
                             {"reason", reason}});
}

void RendezvousService::authorizeHost(const WebRequest& request,
                                      const std::string& room,
                                      Refuse refuse,
                                      std::function<void(SignedBy)> granted) {
  // This only reads the key the request claims and proves nothing yet; a key of another room is
  // refused without a signature check. A request that does not parse goes on to verify(), which is
  // left to name the failure.
  auto signer = SignedRequestVerifier::parse(request, nullptr);
  if (signer && roomIdentifier(signer->publicKey) != room)
    return refuse(403, "the key is not this room's");
  std::weak_ptr<int> alive = alive_;
  verifier_.verify(
      request, [&room](int64_t ts) { return hostMessage(room, ts); },
      [alive, refuse, granted](std::optional<AuthFailure> failure, SignedBy by) {
        // The service may have been destroyed while the answer was under way; then nobody is
        // answered and nothing of it is touched.
        if (!alive.lock())
          return;
        if (failure)
          return refuse(authFailureStatus(*failure), authFailureName(*failure));
        granted(std::move(by));
      });
}

void RendezvousService::authorizePhone(const WebRequest& request,
                                       const std::string& room,
                                       Refuse refuse,
                                       std::function<void(SignedBy)> granted) {
  auto nonce = request.item("n");
  // The nonce is part of the message the phone signs, so it has to be there and well formed before
  // that message can be built.
  if (!nonce || nonce->size() < 16 || nonce->size() > 64 || !base64UrlDecode(*nonce))
    return refuse(400, "malformed");
  std::weak_ptr<int> alive = alive_;
  // The message builder borrows room, request and nonce by reference, so verify() has to call it
  // before this method returns; the result callback holds copies and may come later.
  verifier_.verify(
      request, [&](int64_t ts) { return phoneMessage(room, request.path, ts, *nonce); },
      [this, alive, room, refuse, granted](std::optional<AuthFailure> failure, SignedBy by) {
        if (!alive.lock())
          return;
        if (failure)
          return refuse(authFailureStatus(*failure), authFailureName(*failure));
        ctx_.bus.get(names::phones(room), [this, alive, refuse, granted,
                                           by = std::move(by)](std::optional<std::string> stored) {
          if (!alive.lock())
            return;
          // The signature proves only who holds the key. The room's stored list decides whether
          // that key may enter at the present time; a missing or unreadable list counts as
          // allowing nobody.
          auto phones = stored ? PublishedPhones::fromStored(*stored) : std::nullopt;
          if (!phones || !phones->allows(base64UrlEncode(by.publicKey), ctx_.unixNow()))
            return refuse(403, "this phone is not paired with this computer");
          granted(by);
        });
      });
}

void RendezvousService::authorizeEither(const WebRequest& request,
                                        const std::string& room,
                                        Refuse refuse,
                                        std::function<void(SignedBy, bool)> granted) {
  // The claimed key merely picks the path; the chosen method still verifies the signature. The
  // bool passed to granted is true for the host.
  auto signer = SignedRequestVerifier::parse(request, nullptr);
  if (signer && roomIdentifier(signer->publicKey) == room)
    authorizeHost(request, room, refuse, [granted](SignedBy by) { granted(std::move(by), true); });
  else
    authorizePhone(request, room, refuse,
                   [granted](SignedBy by) { granted(std::move(by), false); });
}

void RendezvousService::whenOnline(const std::string& room,
                                   Refuse refuse,
                                   std::function<void()> online) {
  std::weak_ptr<int> alive = alive_;
  // The record is on the bus, so with a shared bus the computer may be connected to another
  // instance.
  ctx_.bus.get(names::online(room), [alive, refuse, online](std::optional<std::string> value) {
    if (!alive.lock())
      return;
    if (!value)
      return refuse(404, "the computer is not online");
    online();
  });
}

void RendezvousService::request(const WebRequest& request,
                                std::function<void(WebResponse)> respond) {
  auto parts = split(request.path);
  if (request.method == "GET" && request.path == "/healthz") {
    nlohmann::json body = {{"status", "ok"},
                           {"instance", ctx_.config.instance},
                           {"bus", ctx_.bus.state()},
                           {"hosts", ctx_.hostSockets},
                           {"phones", ctx_.phoneSockets},
                           {"relayEnds", ctx_.relayEnds}};
    return respond(WebResponse{200, body.dump()});
  }
  if (request.method == "GET" && request.path == "/v1/ice")
    return ice(request, std::move(respond));
  if (parts.size() == 4 && parts[0] == "v1" && parts[1] == "room" && parts[3] == "phones") {
    if (request.method != "POST")
      return respond(WebResponse::error(405, "use POST"));
    if (!isRoom(parts[2]))
      return respond(WebResponse::error(400, "not a room identifier"));
    return publishPhones(request, parts[2], std::move(respond));
  }
  respond(WebResponse::error(404, "no such endpoint"));
}

void RendezvousService::ice(const WebRequest& request, std::function<void(WebResponse)> respond) {
  auto room = request.item("room");
  if (!room || !isRoom(*room))
    return respond(WebResponse::error(400, "not a room identifier"));
  Refuse refuse = [this, request, respond](int status, const std::string& reason) {
    refused(request, status, reason);
    respond(WebResponse::error(status, reason));
  };
  authorizeEither(
      request, *room, refuse, [this, room = *room, refuse, respond](SignedBy by, bool host) {
        // Presence is asked after authorization, so a caller who is refused does not learn whether
        // the computer is online. The host too gets its configuration only while its room is
        // online.
        whenOnline(room, refuse, [this, room, by, host, respond] {
          // The TURN user: the room for the host, the phone's key digest for a phone.
          std::string id = host ? "mac-" + room.substr(0, 16)
                                : "phone-" + lowerHex(sha256(by.publicKey)).substr(0, 16);
          respond(WebResponse{200, iceConfigBody(ctx_.config.ice, id, ctx_.unixNow())});
        });
      });
}

void RendezvousService::publishPhones(const WebRequest& request,
                                      const std::string& room,
                                      std::function<void(WebResponse)> respond) {
  auto refuse = [this, request, respond](int status, const std::string& reason) {
    refused(request, status, reason);
    respond(WebResponse::error(status, reason));
  };
  auto signer = SignedRequestVerifier::parse(request, nullptr);
  if (signer && roomIdentifier(signer->publicKey) != room)
    return refuse(403, "the key is not this room's");
  // Parsed before the signature check, so a bad body gets 400 without one. The signed message
  // covers the raw body, so the list kept for the callback is the one the host signed.
  auto phones = PublishedPhones::fromBody(request.body, ctx_.unixNow());
  if (!phones)
    return refuse(400, phones.error());
  std::weak_ptr<int> alive = alive_;
  verifier_.verify(
      request, [&](int64_t ts) { return phonesMessage(room, ts, toBytes(request.body)); },
      [this, alive, room, refuse, respond, phones = std::move(*phones)](
          std::optional<AuthFailure> failure, SignedBy) {
        if (!alive.lock())
          return;
        if (failure)
          return refuse(authFailureStatus(*failure), authFailureName(*failure));
        std::string stored = phones.stored();
        // The record is kept for 30 days (2592000 seconds), and once it has lapsed
        // authorizePhone() lets no phone in until the host publishes again. It is stored before
        // the change is announced, so that the news does not run ahead of it.
        ctx_.bus.set(names::phones(room), stored, 30 * 24 * 3600);
        ctx_.bus.publish(names::phonesChanged(room), stored);
        ctx_.log.event("phones_published",
                       {{"room", shortRoom(room)},
                        {"phones", phones.keys.size()},
                        {"pairingWindow", phones.pairingUntil > ctx_.unixNow()}});
        respond(WebResponse{204, ""});
      });
}

void RendezvousService::upgrade(const WebRequest& request, std::function<void(Upgrade)> decide) {
  auto parts = split(request.path);
  Refuse refuse = [this, request, decide](int status, const std::string& reason) {
    refused(request, status, reason);
    decide(Upgrade::refuse(WebResponse::error(status, reason)));
  };
  bool roomPath = parts.size() == 4 && parts[0] == "v1" && parts[1] == "room" &&
                  (parts[3] == "mac" || parts[3] == "phone");
  bool relayPath = parts.size() == 5 && parts[0] == "v1" && parts[1] == "relay" &&
                   (parts[3] == "mac" || parts[3] == "phone");
  if (!roomPath && !relayPath)
    return refuse(404, "no such endpoint");
  const std::string room = parts[2];
  if (!isRoom(room))
    return refuse(400, "not a room identifier");
  if (relayPath) {
    if (!isSession(parts[4]))
      return refuse(400, "not a relay session identifier");
    return relay(request, room, parts[3], parts[4], decide);
  }
  if (parts[3] == "mac") {
    if (ctx_.hostSockets >= ctx_.config.limits.rooms)
      return refuse(503, "too many rooms");
    return authorizeHost(request, room, refuse, [this, room, decide](SignedBy) {
      decide(Upgrade{std::nullopt, std::make_shared<HostSocket>(ctx_, room), kSignalMessage});
    });
  }
  // Looked at twice: first to refuse without any signature or bus work, then again just before the
  // upgrade, because other phones may have joined while those answers were awaited. With a limit
  // of 8 and 8 phones counted, the ninth is refused.
  auto full = [this, room] {
    auto it = ctx_.phonesInRoom.find(room);
    return it != ctx_.phonesInRoom.end() && it->second >= ctx_.config.limits.phonesPerRoom;
  };
  if (full())
    return refuse(429, "too many phones in this room");
  authorizePhone(request, room, refuse, [this, room, refuse, decide, full](SignedBy by) {
    whenOnline(room, refuse, [this, room, refuse, decide, full, by] {
      if (full())
        return refuse(429, "too many phones in this room");
      decide(Upgrade{std::nullopt,
                     std::make_shared<PhoneSocket>(ctx_, room, base64UrlEncode(by.publicKey)),
                     kSignalMessage});
    });
  });
}

void RendezvousService::relay(const WebRequest& request,
                              const std::string& room,
                              const std::string& side,
                              const std::string& session,
                              std::function<void(Upgrade)> decide) {
  Refuse refuse = [this, request, decide](int status, const std::string& reason) {
    refused(request, status, reason);
    decide(Upgrade::refuse(WebResponse::error(status, reason)));
  };
  // The key is "room/side", the same that RelayEnd raises in opened() and lowers in closed(), so
  // each side has the full limit to itself.
  auto full = [this, room, side] {
    auto it = ctx_.relaysInRoom.find(room + "/" + side);
    return it != ctx_.relaysInRoom.end() && it->second >= ctx_.config.limits.relaysPerRoom;
  };
  if (full())
    return refuse(429, "too many relay sessions in this room");
  // Shared by both sides once authorized. It first matches the session record, then claims the
  // side, then looks at the limit again, as others may have joined meanwhile.
  auto join = [this, room, side, session, refuse, decide, full](SignedBy by) {
    std::weak_ptr<int> alive = alive_;
    ctx_.bus.get(names::relaySession(session), [=, this](std::optional<std::string> value) {
      if (!alive.lock())
        return;
      // The record reads "ROOM KEY". A phone must match it whole, with its own key, while the
      // host, whose key is not in it, needs only the "ROOM " prefix. A session of another room and
      // a missing record get the same 404.
      std::string expected = room + " ";
      if (side == "phone")
        expected += base64UrlEncode(by.publicKey);
      bool matches = value && (side == "phone" ? *value == expected
                                               : value->compare(0, expected.size(), expected) == 0);
      if (!matches)
        return refuse(404, "no such relay session");
      // Of two connections for the same side only the first claim succeeds, and the other gets
      // 409. The claim is made for 24 hours (86400 seconds), and RelayEnd does not give it back
      // when it closes.
      ctx_.bus.claim(names::relaySide(session, side), 24 * 3600, [=, this](bool first) {
        if (!alive.lock())
          return;
        if (!first)
          return refuse(409, "this side of the relay session is taken");
        if (full())
          return refuse(429, "too many relay sessions in this room");
        decide(Upgrade{std::nullopt, std::make_shared<RelayEnd>(ctx_, room, session, side),
                       ctx_.config.limits.relayMessage});
      });
    });
  };
  if (side == "mac")
    authorizeHost(request, room, refuse, join);
  else
    authorizePhone(request, room, refuse, join);
}

}  // namespace tavlio::rendezvous
