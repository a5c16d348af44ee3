/*
 * Publishes one DNS-SD service through avahi-daemon and keeps it published across name collisions
 * and daemon restarts. The first advertise() stores the wanted service, creates the client and
 * starts Avahi's poll thread; later calls change the stored values under the poll lock.
 * Registration is driven by callbacks: a running client leads to registerService(), and an
 * established group records the final name. That name has its own mutex, so reading it never waits
 * for the poll.
 */
#include "platform/linux/avahi/avahi_advertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "base/utf8_text.h"

namespace tavlio {

// A DNS label holds at most 63 bytes, and an instance name is a single label. An empty result is
// replaced, as the service needs some name.
std::string dnsSdInstanceName(const std::string& name) {
  constexpr size_t kMax = 63;
  std::string out = truncateUtf8(name, kMax);
  return out.empty() ? "Mac" : out;
}

// Avahi's callbacks receive this object's address as their user data, so it must stay in place
// until the client is freed.
struct AvahiAdvertiser::State {
  AvahiAdvertiser* owner = nullptr;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  bool started = false;
  // What the caller last asked for. registerService() checks it, so a daemon restart after
  // withdraw() does not bring the service back.
  bool wanted = false;
  // Tells a daemon that was never reached from one that is only restarting; only the first is
  // reported while connecting.
  bool everRunning = false;
  bool reported = false;
  std::mutex apiMutex;  // serialises advertise() and withdraw()
  std::string baseName;
  std::string name;  // baseName or its alternative after collisions
  std::string type;
  uint16_t port = 0;
  mutable std::mutex establishedMutex;
  std::string established;

  // Reports at most once in the advertiser's lifetime. The handler runs on the poll thread or
  // inside advertise(), so it must not call advertise() or withdraw(), which take locks already
  // held there.
  void report(const std::string& reason) {
    if (reported)
      return;
    reported = true;
    if (owner->onUnavailable)
      owner->onUnavailable(reason);
  }

  void setEstablished(const std::string& value) {
    std::lock_guard lock(establishedMutex);
    established = value;
  }

  // "Name" becomes "Name #2", then "Name #3". If no alternative can be allocated the name stays as
  // it was.
  void pickAlternativeName() {
    char* alt = avahi_alternative_service_name(name.c_str());
    if (alt) {
      name = alt;
      avahi_free(alt);
    }
  }

  // With the poll locked (or from its thread).
  void registerService(AvahiClient* c) {
    // The name is unconfirmed from here until the group reports itself established.
    setEstablished("");
    // An existing group is emptied and reused. This comes before the `wanted` check, so an
    // unwanted service is also taken down.
    if (group)
      avahi_entry_group_reset(group);
    if (!wanted)
      return;
    if (!group) {
      group = avahi_entry_group_new(c, &State::groupCallback, this);
      if (!group) {
        report(std::string("cannot register with avahi-daemon: ") +
               avahi_strerror(avahi_client_errno(c)));
        return;
      }
    }
    // A collision returned here is with a service already known to the local daemon, and the next
    // name is tried at once. A clash found on the network arrives later, through groupCallback().
    for (int attempt = 0; attempt < 20; ++attempt) {
      int r = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                            AvahiPublishFlags(0), name.c_str(), type.c_str(),
                                            nullptr, nullptr, port, nullptr);
      if (r == AVAHI_ERR_COLLISION) {
        pickAlternativeName();
        continue;
      }
      if (r < 0) {
        report(std::string("cannot advertise the service: ") + avahi_strerror(r));
        return;
      }
      // Success only means the daemon accepted the request; AVAHI_ENTRY_GROUP_ESTABLISHED confirms
      // the name later.
      r = avahi_entry_group_commit(group);
      if (r < 0)
        report(std::string("cannot advertise the service: ") + avahi_strerror(r));
      return;
    }
  }

  static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState s, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    // `group` is still null when Avahi calls back from within avahi_entry_group_new(), so that
    // case is let through while callbacks for any other group are ignored.
    if (g != self->group && self->group != nullptr)
      return;
    switch (s) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->setEstablished(self->name);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Someone else on the network has this name: take the next one ("Name #2").
        self->pickAlternativeName();
        self->registerService(avahi_entry_group_get_client(g));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->report(std::string("avahi-daemon refused the service: ") +
                     avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
        break;
      default:
        break;
    }
  }

  // Can run inside avahi_client_new(), before `client` is assigned, which is why the client is
  // passed on as `c`.
  static void clientCallback(AvahiClient* c, AvahiClientState s, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    switch (s) {
      case AVAHI_CLIENT_S_RUNNING:
        self->everRunning = true;
        self->registerService(c);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming the host; the service comes back once it runs again.
        if (self->group)
          avahi_entry_group_reset(self->group);
        self->setEstablished("");
        break;
      case AVAHI_CLIENT_CONNECTING:
        if (!self->everRunning)
          self->report("avahi-daemon is not running");
        break;
      case AVAHI_CLIENT_FAILURE:
        self->setEstablished("");
        if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away (a restart): start over once this callback has returned.
          const AvahiPoll* api = avahi_threaded_poll_get(self->poll);
          // Avahi timeouts take an absolute time; zero milliseconds from now fires on the next
          // turn of the loop.
          struct timeval now;
          avahi_elapse_time(&now, 0, 0);
          api->timeout_new(api, &now, &State::reconnect, self);
        } else {
          self->report(std::string("avahi-daemon failed: ") +
                       avahi_strerror(avahi_client_errno(c)));
        }
        break;
    }
  }

  static void reconnect(AvahiTimeout* t, void* userdata) {
    auto* self = static_cast<State*>(userdata);
    const AvahiPoll* api = avahi_threaded_poll_get(self->poll);
    api->timeout_free(t);
    if (self->client)
      avahi_client_free(self->client);  // frees the group with it
    // Both pointers are cleared before connecting, since callbacks during connect() would
    // otherwise reset a group that is already freed.
    self->client = nullptr;
    self->group = nullptr;
    self->connect();
  }

  // AVAHI_CLIENT_NO_FAIL lets the client be created without a running daemon and wait for it,
  // passing through AVAHI_CLIENT_CONNECTING.
  void connect() {
    int error = 0;
    AvahiClient* c = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
                                      &State::clientCallback, this, &error);
    if (!c)
      report(std::string("cannot reach avahi-daemon: ") + avahi_strerror(error));
    client = c;
  }
};

AvahiAdvertiser::AvahiAdvertiser() : state_(std::make_unique<State>()) {
  state_->owner = this;
}

// The thread is stopped first so that no callback runs during teardown, and the client goes before
// the poll it uses.
AvahiAdvertiser::~AvahiAdvertiser() {
  if (state_->poll) {
    if (state_->started)
      avahi_threaded_poll_stop(state_->poll);
    if (state_->client)
      avahi_client_free(state_->client);
    avahi_threaded_poll_free(state_->poll);
  }
}

void AvahiAdvertiser::advertise(const std::string& name, const std::string& type, uint16_t port) {
  State& s = *state_;
  std::lock_guard api(s.apiMutex);
  if (!s.poll) {
    s.poll = avahi_threaded_poll_new();
    if (!s.poll) {
      s.report("cannot start the Avahi event loop");
      return;
    }
    // These must be set before connect(), which may already register the service.
    s.baseName = s.name = dnsSdInstanceName(name);
    s.type = type;
    s.port = port;
    s.wanted = true;
    s.connect();  // callbacks run right here until the poll thread starts
    if (avahi_threaded_poll_start(s.poll) < 0) {
      s.report("cannot start the Avahi event loop");
      return;
    }
    s.started = true;
    return;
  }
  if (!s.started)
    return;
  avahi_threaded_poll_lock(s.poll);
  std::string base = dnsSdInstanceName(name);
  // The name is reset only if the requested name or type changes. A service that became "Name #2"
  // keeps that name when just its port changes.
  if (base != s.baseName || type != s.type)
    s.baseName = s.name = base;
  s.type = type;
  s.port = port;
  s.wanted = true;
  // When the client is not running, the stored values wait for clientCallback() to register them.
  if (s.client && avahi_client_get_state(s.client) == AVAHI_CLIENT_S_RUNNING)
    s.registerService(s.client);
  avahi_threaded_poll_unlock(s.poll);
}

// Takes the service down but keeps the client and thread, so a later advertise() can register
// again directly.
void AvahiAdvertiser::withdraw() {
  State& s = *state_;
  std::lock_guard api(s.apiMutex);
  if (!s.started)
    return;
  avahi_threaded_poll_lock(s.poll);
  s.wanted = false;
  if (s.group)
    avahi_entry_group_reset(s.group);
  s.setEstablished("");
  avahi_threaded_poll_unlock(s.poll);
}

// Empty while nothing is confirmed; otherwise the name in use, which may be an alternative to the
// requested one.
std::string AvahiAdvertiser::establishedName() const {
  std::lock_guard lock(state_->establishedMutex);
  return state_->established;
}

}  // namespace tavlio
