/*
 * Keeps items in the Secret Service's default collection through libsecret's blocking calls.
 * create() goes step by step: bus configuration, owner of the service name, session, default
 * collection, lock state; a step that fails ends it with null. lookup(), remove() and add() then
 * work on the collection held in Handles, each under the one mutex and each checking the lock
 * again, since the collection can be locked after creation. An item is identified by the schema
 * and the two attributes, so all three get them from the same helpers.
 */
#include "platform/linux/keychain/secret_service_keychain.h"

#include <libsecret/secret.h>
#include <string.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/bus/session_bus.h"

namespace tavlio {
namespace {

// The table is static, so the pointer stays valid between calls. With SECRET_SCHEMA_NONE the
// schema's name is part of the match: changing it, or an attribute's name, would leave items
// already stored unfound.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"org.tavlio.Keychain",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SecretSchemaAttributeType(0)},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Whether the Secret Service is running now; asks the bus only, so nothing is started.
bool serviceRunning() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The wait is capped at 2000 ms, and a timeout counts as not running. The call consumes the
  // floating argument tuple, so only the reply has to be released here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  // The session connection is shared within the process; this drops our reference to it and does
  // not close it.
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Attributes for one item; the table owns copies of the strings.
GHashTable* attributesFor(std::string_view service, std::string_view account) {
  // A string_view need not end in a null byte, which the C call relies on, hence the copies. The
  // caller releases the table with g_hash_table_unref.
  std::string s(service);
  std::string a(account);
  return secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
}

// Copies the text and leaves the error to the caller, who still has to clear it.
std::string errorText(GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace

// Owns one reference to each object, so an early return in create() releases whatever was opened
// until then.
struct SecretServiceKeychain::Handles {
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
  ~Handles() {
    if (collection != nullptr)
      g_object_unref(collection);
    if (service != nullptr)
      g_object_unref(service);
  }
};

std::unique_ptr<SecretServiceKeychain> SecretServiceKeychain::create(std::string* problem) {
  // Both cases count as having no secret store, so `problem` stays untouched. The desktop keychain
  // relies on that: with an empty problem and a null service it uses the file alone, while a
  // problem text makes its writes refuse.
  if (!sessionBusConfigured() || !serviceRunning())
    return nullptr;
  auto handles = std::make_unique<Handles>();
  GError* error = nullptr;
  // The message is built before the body runs, so text taken from `error` is already copied when
  // g_clear_error frees it.
  auto fail = [&](const std::string& what) -> std::unique_ptr<SecretServiceKeychain> {
    if (problem != nullptr)
      *problem = what;
    g_clear_error(&error);
    return nullptr;
  };
  // Secret values travel over a session; opening it here makes a failure show at creation and not
  // at the first lookup.
  handles->service = secret_service_get_sync(
      SecretServiceFlags(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr,
      &error);
  if (handles->service == nullptr)
    return fail("the desktop's secret store runs but cannot be opened: " +
                errorText(error, "no answer"));
  handles->collection = secret_collection_for_alias_sync(
      handles->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  // Null with an error is a failure and is reported; null without one means that no collection has
  // the default alias.
  if (handles->collection == nullptr) {
    if (error != nullptr)
      return fail("the desktop's secret store runs but its default collection cannot be opened: " +
                  errorText(error, "no answer"));
    return nullptr;  // no default collection: it cannot hold the items
  }
  // The constructor is private, so std::make_unique cannot call it. On the locked path below the
  // new object is destroyed again and releases the handles.
  std::unique_ptr<SecretServiceKeychain> keychain(new SecretServiceKeychain(std::move(handles)));
  if (!keychain->usable())
    return fail(
        "the desktop's secret store is locked; unlock it (log in to the desktop) and "
        "start again");
  return keychain;
}

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Handles> handles)
    : handles_(std::move(handles)) {}

// Defined here because destroying the unique_ptr needs the complete Handles type, which the header
// only declares.
SecretServiceKeychain::~SecretServiceKeychain() = default;

// A locked collection would make libsecret ask the user to unlock it: treat it as unusable.
bool SecretServiceKeychain::usable() {
  // Takes no lock itself: the operations call it with mutex_ held, and locking that again would
  // deadlock. create() calls it before anyone else has the object.
  return handles_ && handles_->collection != nullptr &&
         !secret_collection_get_locked(handles_->collection);
}

Result<std::optional<Bytes>> SecretServiceKeychain::lookup(std::string_view service,
                                                           std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!usable())
    return unexpected(std::string("the desktop's secret store is locked"));
  GHashTable* attributes = attributesFor(service, account);
  GError* error = nullptr;
  // Search the default collection only, and only unlocked items: nothing can raise a prompt.
  GList* found =
      secret_collection_search_sync(handles_->collection, schema(), attributes,
                                    SecretSearchFlags(SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
  g_hash_table_unref(attributes);
  // A null list is also what an empty result looks like, so only the error tells a failed search
  // from an absent item.
  if (error != nullptr) {
    std::string why = "the desktop's secret store did not answer: " + errorText(error, "");
    g_clear_error(&error);
    g_list_free_full(found, g_object_unref);
    return unexpected(why);
  }
  std::optional<Bytes> result;
  bool unreadable = false;
  for (GList* node = found; node != nullptr && !result; node = node->next) {
    SecretItem* item = SECRET_ITEM(node->data);
    SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (value == nullptr) {
      unreadable = true;  // there, but locked or without its value
      continue;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Copied by length, so zero bytes inside the value survive. A stored value of length 0 still
    // sets the optional and counts as found.
    result = Bytes(reinterpret_cast<const uint8_t*>(data),
                   reinterpret_cast<const uint8_t*>(data) + length);
    secret_value_unref(value);
  }
  g_list_free_full(found, g_object_unref);
  // A match without a readable value is an error; no match at all gives an empty optional. Were
  // the first reported as absent, a caller might create a second item in its place.
  if (!result && unreadable)
    return unexpected(std::string("the item is in the desktop's secret store but locked"));
  return result;
}

bool SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!usable())
    return false;
  GHashTable* attributes = attributesFor(service, account);
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for all matches, so duplicates are deleted too. The secrets are not
  // loaded, as deleting does not need them.
  GList* found =
      secret_collection_search_sync(handles_->collection, schema(), attributes,
                                    SecretSearchFlags(SECRET_SEARCH_ALL), nullptr, &error);
  g_hash_table_unref(attributes);
  // A failed search ends like an empty one, with false. Clearing also sets `error` back to null,
  // which the next call that takes it requires; the loop does the same after each deletion.
  g_clear_error(&error);
  bool removed = false;
  for (GList* node = found; node != nullptr; node = node->next) {
    if (secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error))
      removed = true;
    g_clear_error(&error);
  }
  g_list_free_full(found, g_object_unref);
  return removed;
}

bool SecretServiceKeychain::add(std::string_view service,
                                std::string_view account,
                                ByteView value) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!usable())
    return false;
  GHashTable* attributes = attributesFor(service, account);
  // The length is passed explicitly, so the bytes need no terminator and may contain zeros.
  // libsecret makes its own copy.
  SecretValue* secret = secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                                         gssize(value.size()), "application/octet-stream");
  // The label is only the item's display name; lookups match on the attributes.
  std::string label(service);
  GError* error = nullptr;
  // Replaces an item with the same attributes.
  SecretItem* item =
      secret_item_create_sync(handles_->collection, schema(), attributes, label.c_str(), secret,
                              SECRET_ITEM_CREATE_REPLACE, nullptr, &error);
  secret_value_unref(secret);
  g_hash_table_unref(attributes);
  g_clear_error(&error);
  if (item == nullptr)
    return false;
  g_object_unref(item);
  return true;
}

}  // namespace tavlio
