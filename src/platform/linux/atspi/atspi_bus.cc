/*
 * Speaks the AT-SPI D-Bus protocol with plain blocking libdbus calls. open() finds the
 * accessibility bus's address, connects and registers; after that each query goes through call(),
 * which sends one message and returns the reply or null. The query methods check the reply's
 * types, copy out what they need and then unref it, since strings read from a message point into
 * its memory. Failures surface as an empty optional, an empty list or false, without a reason.
 */
#include "platform/linux/atspi/atspi_bus.h"

#include <dbus/dbus.h>

#include <cstdarg>
#include <cstdlib>

#include "platform/linux/bus/session_bus.h"

namespace tavlio {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr uint32_t kScreenCoordinates = 0;

// Reads an (so) structure at the iterator.
std::optional<AtspiObject> readObject(DBusMessageIter* iter) {
  // Each type is checked before its value is read, because libdbus writes whatever the message
  // holds into the pointer it is given.
  if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRUCT)
    return std::nullopt;
  DBusMessageIter fields;
  dbus_message_iter_recurse(iter, &fields);
  if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING)
    return std::nullopt;
  const char* bus = nullptr;
  dbus_message_iter_get_basic(&fields, &bus);
  if (!dbus_message_iter_next(&fields) ||
      dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH)
    return std::nullopt;
  const char* path = nullptr;
  dbus_message_iter_get_basic(&fields, &path);
  // Copies both strings, so the object stays valid after the caller unrefs the reply.
  return AtspiObject{bus ? bus : "", path ? path : ""};
}

// The accessibility bus's address: the one the session announces, or the one given outright.
std::optional<std::string> accessibilityBusAddress(int timeoutMs) {
  // A non-empty variable skips the session bus altogether; an empty one counts as unset.
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given && *given)
    return std::string(given);
  if (!sessionBusConfigured())
    return std::nullopt;
  DBusError error;
  dbus_error_init(&error);
  // A private connection can be closed below without disturbing a shared session connection used
  // elsewhere in the process.
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!session) {
    dbus_error_free(&error);
    return std::nullopt;
  }
  // Connections from dbus_bus_get_private() end the process on disconnect unless this is switched
  // off.
  dbus_connection_set_exit_on_disconnect(session, FALSE);
  std::optional<std::string> address;
  DBusMessage* call =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, call, timeoutMs, &error);
  dbus_message_unref(call);
  if (reply) {
    const char* text = nullptr;
    // The text belongs to the reply, so it is copied into `address` before the unref.
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text &&
        *text)
      address = text;
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  dbus_connection_close(session);
  dbus_connection_unref(session);
  return address;
}

}  // namespace

// Every early return after connecting must close and unref the connection, because ownership
// passes to the AtspiBus only on the last line.
std::shared_ptr<AtspiBus> AtspiBus::open(int timeoutMs) {
  auto address = accessibilityBusAddress(timeoutMs);
  if (!address)
    return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  // A connection opened by address has not yet introduced itself to the bus. Registering does that
  // and obtains its unique name, without which the bus would not route its calls.
  if (!dbus_bus_register(connection, &error)) {
    dbus_error_free(&error);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  // The constructor is private, so std::make_shared cannot be used here.
  return std::shared_ptr<AtspiBus>(new AtspiBus(connection, timeoutMs));
}

// A private libdbus connection must be closed explicitly before its last reference goes.
AtspiBus::~AtspiBus() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

// AtspiApps::bus() relies on this to replace a dropped connection.
bool AtspiBus::isConnected() const {
  return dbus_connection_get_is_connected(connection_);
}

AtspiObject AtspiBus::desktop() {
  return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
}

// The variable arguments follow libdbus's convention: a type code, then the address of the value,
// ending with DBUS_TYPE_INVALID. For a string that is the address of a char pointer, which is why
// callers keep their constants in local variables.
DBusMessage* AtspiBus::call(const AtspiObject& object,
                            const char* interface,
                            const char* method,
                            int firstArgType,
                            ...) {
  // Bus names and paths come from other processes' replies, and libdbus treats a malformed one as
  // a programming error by its caller. Checking first turns such an object into an unreadable one.
  if (object.bus.empty() || object.path.empty() ||
      !dbus_validate_bus_name(object.bus.c_str(), nullptr) ||
      !dbus_validate_path(object.path.c_str(), nullptr))
    return nullptr;
  DBusMessage* message =
      dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), interface, method);
  if (!message)
    return nullptr;
  va_list args;
  va_start(args, firstArgType);
  bool appended = dbus_message_append_args_valist(message, firstArgType, args);
  va_end(args);
  if (!appended) {
    dbus_message_unref(message);
    return nullptr;
  }
  DBusError error;
  dbus_error_init(&error);
  // Null covers a timeout, a lost connection and an error reply alike, as libdbus turns error
  // replies into `error`. Callers therefore only ever parse successful replies.
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(connection_, message, timeoutMs_, &error);
  dbus_message_unref(message);
  dbus_error_free(&error);
  return reply;
}

// An object without children and one that cannot be read both give an empty list.
std::vector<AtspiObject> AtspiBus::children(const AtspiObject& object) {
  std::vector<AtspiObject> out;
  DBusMessage* reply = call(object, kAccessible, "GetChildren", DBUS_TYPE_INVALID);
  if (!reply)
    return out;
  DBusMessageIter iter, items;
  if (dbus_message_iter_init(reply, &iter) &&
      dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&iter, &items);
    // At the end of the array the type is no longer a struct, which ends the loop. readObject()
    // works on its own sub-iterator, so a malformed item is skipped and the next one is still
    // reached.
    while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT) {
      if (auto child = readObject(&items))
        out.push_back(*child);
      dbus_message_iter_next(&items);
    }
  }
  dbus_message_unref(reply);
  return out;
}

std::optional<uint32_t> AtspiBus::role(const AtspiObject& object) {
  DBusMessage* reply = call(object, kAccessible, "GetRole", DBUS_TYPE_INVALID);
  if (!reply)
    return std::nullopt;
  dbus_uint32_t role = 0;
  bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID);
  dbus_message_unref(reply);
  return ok ? std::optional<uint32_t>(role) : std::nullopt;
}

// The states arrive as an array of 32-bit words, the low word first. Words 2 and 1 give 2 + (1 <<
// 32), that is, states 1 and 32. An empty array yields 0, a readable object with no states, which
// differs from nullopt.
std::optional<uint64_t> AtspiBus::states(const AtspiObject& object) {
  DBusMessage* reply = call(object, kAccessible, "GetState", DBUS_TYPE_INVALID);
  if (!reply)
    return std::nullopt;
  std::optional<uint64_t> bits;
  DBusMessageIter iter, words;
  if (dbus_message_iter_init(reply, &iter) &&
      dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&iter, &words);
    uint64_t value = 0;
    for (int shift = 0; shift < 64 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
         shift += 32) {
      dbus_uint32_t word = 0;
      dbus_message_iter_get_basic(&words, &word);
      // Widening comes before the shift, since shifting a 32-bit value by 32 is undefined.
      value |= static_cast<uint64_t>(word) << shift;
      dbus_message_iter_next(&words);
    }
    bits = value;
  }
  dbus_message_unref(reply);
  return bits;
}

// Properties.Get wraps the value in a variant, which has to be opened before the string can be
// read. A value of another type gives nullopt, while an empty string is passed on as a value.
std::optional<std::string> AtspiBus::stringProperty(const AtspiObject& object,
                                                    const char* property) {
  const char* interface = kAccessible;
  DBusMessage* reply = call(object, kProperties, "Get", DBUS_TYPE_STRING, &interface,
                            DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  if (!reply)
    return std::nullopt;
  std::optional<std::string> out;
  DBusMessageIter iter, variant;
  if (dbus_message_iter_init(reply, &iter) &&
      dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
      const char* text = nullptr;
      dbus_message_iter_get_basic(&variant, &text);
      out = text ? text : "";
    }
  }
  dbus_message_unref(reply);
  return out;
}

std::optional<std::string> AtspiBus::name(const AtspiObject& object) {
  return stringProperty(object, "Name");
}

std::optional<std::string> AtspiBus::description(const AtspiObject& object) {
  return stringProperty(object, "Description");
}

// Reads the property itself because the variant holds a (bus name, path) structure, not the string
// that stringProperty() expects. The result may be the null object, which BusElement::window()
// checks for.
std::optional<AtspiObject> AtspiBus::parent(const AtspiObject& object) {
  const char* interface = kAccessible;
  const char* property = "Parent";
  DBusMessage* reply = call(object, kProperties, "Get", DBUS_TYPE_STRING, &interface,
                            DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  if (!reply)
    return std::nullopt;
  std::optional<AtspiObject> out;
  DBusMessageIter iter, variant;
  if (dbus_message_iter_init(reply, &iter) &&
      dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&iter, &variant);
    out = readObject(&variant);
  }
  dbus_message_unref(reply);
  return out;
}

// The reply is one structure of four signed integers in the order x, y, width, height. Coordinates
// can be negative.
std::optional<AtspiRectangle> AtspiBus::extents(const AtspiObject& object) {
  dbus_uint32_t coordinates = kScreenCoordinates;
  DBusMessage* reply =
      call(object, kComponent, "GetExtents", DBUS_TYPE_UINT32, &coordinates, DBUS_TYPE_INVALID);
  if (!reply)
    return std::nullopt;
  std::optional<AtspiRectangle> out;
  DBusMessageIter iter, fields;
  if (dbus_message_iter_init(reply, &iter) &&
      dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT) {
    dbus_message_iter_recurse(&iter, &fields);
    int32_t values[4];
    int n = 0;
    for (; n < 4 && dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_INT32; ++n) {
      dbus_message_iter_get_basic(&fields, &values[n]);
      dbus_message_iter_next(&fields);
    }
    // A structure that breaks off or changes type early, say after three integers, is rejected
    // whole, so no uninitialised value gets out.
    if (n == 4)
      out = AtspiRectangle{values[0], values[1], values[2], values[3]};
  }
  dbus_message_unref(reply);
  return out;
}

// An empty string means the action has no binding, which shortcutFromKeyBinding() also turns into
// no shortcut.
std::optional<std::string> AtspiBus::keyBinding(const AtspiObject& object) {
  dbus_int32_t index = 0;
  DBusMessage* reply =
      call(object, kAction, "GetKeyBinding", DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
  if (!reply)
    return std::nullopt;
  const char* text = nullptr;
  bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  std::optional<std::string> out;
  if (ok)
    out = text ? text : "";
  dbus_message_unref(reply);
  return out;
}

// True only when the application replied and reported success. After a timeout the result is false
// although the application may still carry out the action, so a retry can press twice.
bool AtspiBus::doAction(const AtspiObject& object) {
  dbus_int32_t index = 0;
  DBusMessage* reply =
      call(object, kAction, "DoAction", DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
  if (!reply)
    return false;
  dbus_bool_t done = FALSE;
  bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &done, DBUS_TYPE_INVALID);
  dbus_message_unref(reply);
  return ok && done;
}

// Asks the bus daemon itself, not the application, so it does not depend on the application
// answering.
std::optional<int32_t> AtspiBus::processOf(const std::string& bus) {
  const char* name = bus.c_str();
  DBusMessage* reply =
      call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
           "GetConnectionUnixProcessID", DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  if (!reply)
    return std::nullopt;
  dbus_uint32_t pid = 0;
  bool ok = dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
  dbus_message_unref(reply);
  return ok ? std::optional<int32_t>(static_cast<int32_t>(pid)) : std::nullopt;
}

}  // namespace tavlio
