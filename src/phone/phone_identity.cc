/*
 * Converts the phone's identity to JSON text and back, and obtains it from a file that is created
 * when absent. An existing file is read and parsed; otherwise a new ID and key are serialized and
 * written with an exclusive create, and they are returned only if that create made the file.
 * Failures come back as message text, which loadOrCreate extends with the path when the content is
 * bad.
 */
#include "phone/phone_identity.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/uuid.h"
#include "phone/private_file.h"

namespace tavlio {
namespace {

using nlohmann::json;

Result<std::string> stringField(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string())
    return unexpected(std::string("\"") + key + "\" is missing or not a string");
  return it->get<std::string>();
}

}  // namespace

Result<PhoneIdentity> PhoneIdentity::parse(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which the next check turns into
  // an ordinary error.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    return unexpected(std::string("not a JSON object"));
  auto id = stringField(doc, "deviceID");
  if (!id)
    return unexpected(id.error());
  auto uuid = Uuid::parse(*id);
  if (!uuid)
    return unexpected(std::string("\"deviceID\" is not a UUID"));
  auto name = stringField(doc, "deviceName");
  if (!name)
    return unexpected(name.error());
  if (name->empty())
    return unexpected(std::string("\"deviceName\" is empty"));
  auto keyText = stringField(doc, "privateKey");
  if (!keyText)
    return unexpected(keyText.error());
  auto raw = base64Decode(*keyText);
  if (!raw)
    return unexpected(std::string("\"privateKey\" is not Base64"));
  auto key = SigningKey::fromRaw(*raw);
  // Wiped before the key is checked, so the decoded bytes are cleared on the failure path too.
  secureWipe(raw->data(), raw->size());
  if (!key)
    return unexpected(std::string("\"privateKey\" is not a 32-byte Ed25519 key"));
  // The ID is the parsed UUID written out again, not the spelling found in the file.
  return PhoneIdentity{uuid->string(), *name, std::move(*key)};
}

std::string PhoneIdentity::serialize() const {
  json doc = {
      {"deviceID", deviceID},
      {"deviceName", deviceName},
      {"privateKey", base64Encode(ByteView(key.raw().data(), key.raw().size()))},
  };
  // With the default handler, dump() throws on a name that is not valid UTF-8; `replace` writes
  // U+FFFD for the bad bytes instead.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<PhoneIdentity> PhoneIdentity::loadOrCreate(const std::string& path,
                                                  const std::string& newName,
                                                  bool* created) {
  if (created)
    *created = false;
  // Two tries: a file that appears between our read and our create is read the second time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto file = readWholeFile(path);
    if (file.status == ReadStatus::ok) {
      auto identity = parse(file.data);
      secureWipe(file.data.data(), file.data.size());
      // Content that does not parse ends the call here; going on to the create step would mean a
      // new key, and so a different phone to the hosts.
      if (!identity)
        return unexpected("identity file " + path + " is damaged (" + identity.error() +
                          "); move it away to make a new identity");
      return identity;
    }
    if (file.status == ReadStatus::failed)
      return unexpected(file.error);
    // The fallback name matters beyond display: parse() rejects an empty deviceName, so a file
    // written with one could not be loaded again.
    PhoneIdentity fresh{Uuid::random().string(), newName.empty() ? "tavlio-phone" : newName,
                        SigningKey::generate()};
    auto text = fresh.serialize();
    auto made = createFileExclusively(path, text);
    secureWipe(text.data(), text.size());
    if (!made)
      return unexpected(made.error());
    // False means the file already existed, so the fresh identity is dropped and the next pass
    // reads the one on disk.
    if (*made) {
      if (created)
        *created = true;
      return fresh;
    }
  }
  // Reached only if both passes found no file to read and then could not create it because one was
  // there.
  return unexpected("identity file " + path + " keeps changing; try again");
}

std::string defaultIdentityPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute path counts. With XDG_CONFIG_HOME=cfg and HOME=/home/u the result is
  // /home/u/.config/tavlio-phone/identity.json; with HOME unset or empty too, it starts at
  // ./.config.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/tavlio-phone/identity.json";
}

}  // namespace tavlio
