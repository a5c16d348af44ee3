/*
 * Supplies the temporary folder and the phone-to-host session that the file tests share. The
 * session joins a real PhoneClient and a host through a pair of in-memory streams, each side on
 * its own queue of one simulated scheduler. The constructor runs the handshake to its end, so a
 * test starts with a session ready for messages. After that, what each side receives is recorded
 * for the checks.
 */
#include "session_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "phone/known_hosts.h"

namespace tavlio::testing {

// An unset or empty TMPDIR falls back to /tmp. mkdtemp fills in the X's inside pattern itself and
// returns null on failure, which leaves the path empty.
TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/phone-files-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  path_ = made ? std::string(made) : std::string();
}

// Removes only files lying directly in the folder; a test that makes a folder inside must remove
// it first, or rmdir fails.
TempFolder::~TempFolder() {
  for (const auto& n : names())
    ::unlink(file(n).c_str());
  ::rmdir(path_.c_str());
}

// Hidden files are included, so leftovers show. The result is sorted because readdir promises no
// order. A folder that cannot be opened also gives an empty list.
std::vector<std::string> TempFolder::names() const {
  std::vector<std::string> out;
  DIR* d = ::opendir(path_.c_str());
  if (!d)
    return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..")
      out.push_back(n);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

void TempFolder::write(const std::string& name, const std::string& contents) const {
  // The temporary stream closes at the end of this statement, so the contents can be read straight
  // afterwards.
  std::ofstream(file(name), std::ios::binary) << contents;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string TempFolder::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

SessionFixture::SessionFixture()
    : phoneQueue(sched.makeQueue("phone")),
      hostQueue(sched.makeQueue("host")),
      pair(std::make_unique<MemoryStreamPair>(phoneQueue, hostQueue)),
      host(pair->takeB(), hostQueue) {
  PhoneIdentity identity{"1C9A7E52-3B4D-4F60-8A21-6E5D4C3B2A19", "Test Phone",
                         SigningKey::generate()};
  client = PhoneClient::create(pair->takeA(), phoneQueue, std::move(identity),
                               std::make_shared<KnownHosts>(KnownHosts::inMemory()));
  client->onMessage = [this](MessageType type, const Bytes& payload) {
    phoneReceived.emplace_back(type, payload);
  };
  host.start();
  // Keep what the host opens once the session is sealed, and still let it run the handshake.
  auto inner = host.connection().onMessage;
  // The earlier handler is kept and called for every message, or the handshake would stop. The
  // ciphers are checked before it runs, so a message that itself brings them about is not
  // recorded. The payload is copied before it is moved on.
  host.connection().onMessage = [this, inner](MessageType type, Bytes payload) {
    if (host.connection().hasCiphers())
      hostReceived.emplace_back(type, payload);
    inner(type, std::move(payload));
  };
  // The client starts last, when both sides already have their handlers.
  client->start();
  sched.runUntilIdle();
}

SessionFixture::~SessionFixture() {
  // A derived test's members are already destroyed here, and its handler may point to them, so it
  // is cleared before the client goes.
  client->onMessage = nullptr;
}

void SessionFixture::hostSends(MessageType type, ByteView payload) {
  host.connection().send(type, payload);
}

// Returns copies in order of arrival, leaving the record itself unchanged.
std::vector<Bytes> SessionFixture::hostPayloads(MessageType type) const {
  std::vector<Bytes> out;
  for (const auto& [t, p] : hostReceived)
    if (t == type)
      out.push_back(p);
  return out;
}

}  // namespace tavlio::testing
