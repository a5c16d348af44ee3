// JSON form of the handshake records.
#include "protocol/json_records.h"

namespace tavlio::wire {

// Converts the handshake records to and from Json, with one readValue and toJson pair per record.
// A readValue chains its fields through an ObjectReader and lets the closing ok() give one verdict
// for them all; toJson mirrors it with an ObjectWriter, whose take() yields the result. The key
// strings are the wire format, so both halves of a pair must spell them alike, and renaming a
// member must not change its key.
bool readValue(const Json& v, ClientHandshake& out) {
  return ObjectReader(v)
      .field("protocolVersion", out.protocolVersion)
      .field("deviceID", out.deviceID)
      .field("deviceName", out.deviceName)
      .field("identityKey", out.identityKey)
      .field("ephemeralKey", out.ephemeralKey)
      .ok();
}
Json toJson(const ClientHandshake& r) {
  return ObjectWriter()
      .field("protocolVersion", r.protocolVersion)
      .field("deviceID", r.deviceID)
      .field("deviceName", r.deviceName)
      .field("identityKey", r.identityKey)
      .field("ephemeralKey", r.ephemeralKey)
      .take();
}

// All seven keys are required: a message without signature or clientIsPaired is refused whole, not
// read with defaults.
bool readValue(const Json& v, HostHandshake& out) {
  return ObjectReader(v)
      .field("protocolVersion", out.protocolVersion)
      .field("hostID", out.hostID)
      .field("hostName", out.hostName)
      .field("identityKey", out.identityKey)
      .field("ephemeralKey", out.ephemeralKey)
      .field("signature", out.signature)
      .field("clientIsPaired", out.clientIsPaired)
      .ok();
}
Json toJson(const HostHandshake& r) {
  return ObjectWriter()
      .field("protocolVersion", r.protocolVersion)
      .field("hostID", r.hostID)
      .field("hostName", r.hostName)
      .field("identityKey", r.identityKey)
      .field("ephemeralKey", r.ephemeralKey)
      .field("signature", r.signature)
      .field("clientIsPaired", r.clientIsPaired)
      .take();
}

bool readValue(const Json& v, ClientProof& out) {
  return ObjectReader(v).field("signature", out.signature).ok();
}
Json toJson(const ClientProof& r) {
  return ObjectWriter().field("signature", r.signature).take();
}

// The reason travels as its enumerator's string, so an unknown one fails the decode instead of
// falling back to some default reason.
bool readValue(const Json& v, HandshakeFailure& out) {
  return ObjectReader(v).field("reason", out.reason).ok();
}
Json toJson(const HandshakeFailure& r) {
  return ObjectWriter().field("reason", r.reason).take();
}

// Only tailnetAddress may be absent or null; leaving out resumed, even when it would be false,
// fails the decode.
bool readValue(const Json& v, Authorized& out) {
  return ObjectReader(v)
      .field("hostID", out.hostID)
      .field("hostName", out.hostName)
      .field("resumed", out.resumed)
      .optionalField("tailnetAddress", out.tailnetAddress)
      .ok();
}
Json toJson(const Authorized& r) {
  return ObjectWriter()
      .field("hostID", r.hostID)
      .field("hostName", r.hostName)
      .field("resumed", r.resumed)
      .optionalField("tailnetAddress", r.tailnetAddress)
      .take();
}

}  // namespace tavlio::wire
