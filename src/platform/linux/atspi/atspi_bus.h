// AtspiBus: a private connection to the accessibility bus, spoken to directly through libdbus
// so that a worker queue can read the applications' trees without libatspi (which keeps global
// state for the main thread). Every call waits at most the timeout given; a call that fails or
// times out counts as unreadable. Used on one thread at a time; objects are plain references.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct DBusConnection DBusConnection;
typedef struct DBusMessage DBusMessage;

namespace tavlio {

// An accessible object: its application's bus name and its object path.
struct AtspiObject {
  std::string bus;
  std::string path;
  bool operator==(const AtspiObject&) const = default;
};

struct AtspiRectangle {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

class AtspiBus {
 public:
  // Null when there is no session bus, no accessibility bus or no connection to it.
  static std::shared_ptr<AtspiBus> open(int timeoutMs);
  ~AtspiBus();
  AtspiBus(const AtspiBus&) = delete;
  AtspiBus& operator=(const AtspiBus&) = delete;

  bool isConnected() const;

  // The desktop: its children are the applications.
  static AtspiObject desktop();

  std::vector<AtspiObject> children(const AtspiObject& object);
  std::optional<uint32_t> role(const AtspiObject& object);
  // The state bits (AtspiStateType numbers); nullopt when unreadable.
  std::optional<uint64_t> states(const AtspiObject& object);
  std::optional<std::string> name(const AtspiObject& object);
  std::optional<std::string> description(const AtspiObject& object);
  std::optional<AtspiObject> parent(const AtspiObject& object);
  // Screen coordinates in pixels.
  std::optional<AtspiRectangle> extents(const AtspiObject& object);
  // The key binding of action 0 ("" when none); nullopt when unreadable.
  std::optional<std::string> keyBinding(const AtspiObject& object);
  // Performs action 0 (the press, click or activation of every toolkit's buttons and items).
  bool doAction(const AtspiObject& object);
  // The process owning an application's bus name.
  std::optional<int32_t> processOf(const std::string& bus);

 private:
  AtspiBus(DBusConnection* connection, int timeoutMs)
      : connection_(connection), timeoutMs_(timeoutMs) {}
  // The reply, or null (the caller unrefs it).
  DBusMessage* call(const AtspiObject& object,
                    const char* interface,
                    const char* method,
                    int firstArgType,
                    ...);
  std::optional<std::string> stringProperty(const AtspiObject& object, const char* property);

  DBusConnection* connection_;
  int timeoutMs_;
};

}  // namespace tavlio
