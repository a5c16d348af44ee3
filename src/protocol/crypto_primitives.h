// Internal helpers of the protocol library's cryptography: one-time libsodium set-up and the
// pairing-code arithmetic. Not part of the library's contract; other modules use the public
// headers (secure_channel.h, frame_cipher.h). Thread-safe.
#pragma once

#include <string>

#include "base/bytes.h"

namespace tavlio::crypto {

// Initialises libsodium once per process (thread-safe); false if the library cannot work.
bool ensureSodium();

// The "ddd ddd" code for a digest: its first four bytes as a big-endian number mod 1,000,000,
// six digits with leading zeros, split 3 + 3. The digest must hold at least 4 bytes.
std::string pairingCodeFromDigest(ByteView digest);

}  // namespace tavlio::crypto
