// RouteTable: the one table from the live session's incoming messages to whoever serves them.
// Each message type, and each case of `input`, has at most one handler, which receives the
// decoded record; a payload that does not decode is dropped here. Filled while the server is
// built (the session's own routes, then each component's registerRoutes), then used on the
// server's queue only. Serving a new message type is one registration.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "base/serial_queue.h"
#include "protocol/json_codec.h"
#include "protocol/message_type.h"
#include "protocol/records.h"

namespace tavlio {

// The types a phone may send on a live session (16 to 63 in the catalogue). Only these can be
// routed; handshake types and the host's own types are ignored on a live session.
bool isSessionRequest(MessageType type);

// The position of `Case` among the alternatives of InputEvent.
template <typename Case, typename... Cases>
constexpr size_t inputCaseIndex(const std::variant<Cases...>*) {
  size_t index = 0;
  bool found = ((std::is_same_v<Case, Cases> ? true : (++index, false)) || ...);
  return found ? index : sizeof...(Cases);
}
template <typename Case>
inline constexpr size_t kInputCaseIndex = inputCaseIndex<Case>(static_cast<InputEvent*>(nullptr));
inline constexpr size_t kInputCaseCount = std::variant_size_v<InputEvent>;

class RouteTable {
 public:
  // Every registration returns false and changes nothing when the type (or one of the cases) is
  // served already, or is not a session request. A handler registered with `runOn` is handed to
  // that queue asynchronously, in arrival order; otherwise it runs on the server's queue.

  // A type whose payload is a JSON record, decoded here.
  template <typename Record>
  bool onRecord(MessageType type,
                std::function<void(const Record&)> handler,
                std::shared_ptr<SerialQueue> runOn = nullptr) {
    return add(type, [handler = std::move(handler), runOn](ByteView payload) {
      auto record = decodeRecord<Record>(payload);
      if (!record)
        return false;
      if (!runOn)
        handler(*record);
      else
        runOn->async([handler, r = std::move(*record)] { handler(r); });
      return true;
    });
  }

  // A type whose payload, if any, carries nothing the handler needs.
  bool onSignal(MessageType type,
                std::function<void()> handler,
                std::shared_ptr<SerialQueue> runOn = nullptr);

  // A type whose payload is handed over undecoded (binary layouts such as the file chunks),
  // on the server's queue; the bytes are valid during the call only.
  bool onRaw(MessageType type, std::function<void(ByteView payload)> handler);

  // Cases of `input`: the handler receives the decoded event, which holds one of `Cases`.
  template <typename... Cases>
  bool onInput(std::function<void(const InputEvent&)> handler,
               std::shared_ptr<SerialQueue> runOn = nullptr) {
    static_assert(sizeof...(Cases) > 0, "name the input cases served");
    static_assert(((kInputCaseIndex<Cases> < kInputCaseCount) && ...), "not an InputEvent case");
    return addInput({kInputCaseIndex<Cases>...}, std::move(handler), std::move(runOn));
  }

  bool serves(MessageType type) const;
  template <typename Case>
  bool servesInput() const {
    return bool(inputCases_[kInputCaseIndex<Case>]);
  }

  // On the server's queue: decodes the payload and runs its handler. False when nothing serves
  // the message or its payload does not decode.
  bool dispatch(MessageType type, ByteView payload) const;

 private:
  using Route = std::function<bool(ByteView)>;
  using InputRoute = std::function<void(InputEvent&&)>;
  bool add(MessageType type, Route route);
  bool addInput(std::initializer_list<size_t> cases,
                std::function<void(const InputEvent&)> handler,
                std::shared_ptr<SerialQueue> runOn);
  bool dispatchInput(ByteView payload) const;

  std::map<MessageType, Route> routes_;
  std::array<InputRoute, kInputCaseCount> inputCases_;
};

}  // namespace tavlio
