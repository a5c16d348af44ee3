/*
 * Derives the password from the finished username, so a change to the expiry or id changes both.
 */
#include "rendezvous/turn_credentials.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.h"

namespace tavlio::rendezvous {

TurnCredential turnCredential(const std::string& secret, const std::string& id, int64_t expiry) {
  TurnCredential c;
  c.username = std::to_string(expiry) + ":" + id;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-1 fills 20 bytes of the larger buffer; length limits the encoding to those, giving 28
  // characters.
  HMAC(EVP_sha1(), secret.data(), int(secret.size()),
       reinterpret_cast<const unsigned char*>(c.username.data()), c.username.size(), mac, &length);
  c.password = base64Encode(ByteView(mac, length));
  return c;
}

}  // namespace tavlio::rendezvous
