/*
 * Keeps two tables, a map by message type and an array by input case, and runs what they hold.
 * Registration wraps each handler in a closure that calls it directly or posts it to its queue.
 * Dispatch looks up that closure, and for `input` decodes the event first, because the case is
 * known only then.
 */
#include "session/route_table.h"

namespace tavlio {

bool isSessionRequest(MessageType type) {
  auto byte = static_cast<uint8_t>(type);
  return byte >= 16 && byte < 64;
}

bool RouteTable::add(MessageType type, Route route) {
  // `input` is served case by case (onInput).
  if (!isSessionRequest(type) || type == MessageType::input || routes_.count(type))
    return false;
  routes_.emplace(type, std::move(route));
  return true;
}

bool RouteTable::onSignal(MessageType type,
                          std::function<void()> handler,
                          std::shared_ptr<SerialQueue> runOn) {
  return add(type, [handler = std::move(handler), runOn](ByteView) {
    if (!runOn)
      handler();
    else
      runOn->async(handler);
    return true;
  });
}

bool RouteTable::onRaw(MessageType type, std::function<void(ByteView payload)> handler) {
  return add(type, [handler = std::move(handler)](ByteView payload) {
    handler(payload);
    return true;
  });
}

bool RouteTable::addInput(std::initializer_list<size_t> cases,
                          std::function<void(const InputEvent&)> handler,
                          std::shared_ptr<SerialQueue> runOn) {
  // Checks the whole list before storing anything: if cases 2 and 5 are asked for and 5 is taken,
  // 2 stays free too.
  for (size_t index : cases) {
    if (inputCases_[index])
      return false;
  }
  InputRoute route = [handler = std::move(handler), runOn](InputEvent&& event) {
    if (!runOn)
      handler(event);
    else
      runOn->async([handler, e = std::move(event)] { handler(e); });
  };
  for (size_t index : cases)
    inputCases_[index] = route;
  return true;
}

bool RouteTable::serves(MessageType type) const {
  if (type == MessageType::input) {
    for (const auto& route : inputCases_) {
      if (route)
        return true;
    }
    return false;
  }
  return routes_.count(type) > 0;
}

// True means the payload was accepted and handed over; a handler with its own queue may not have
// run yet.
bool RouteTable::dispatch(MessageType type, ByteView payload) const {
  if (type == MessageType::input)
    return dispatchInput(payload);
  auto it = routes_.find(type);
  return it != routes_.end() && it->second(payload);
}

bool RouteTable::dispatchInput(ByteView payload) const {
  auto event = decodeRecord<InputEvent>(payload);
  if (!event)
    return false;
  const InputRoute& route = inputCases_[event->index()];
  if (!route)
    return false;
  route(std::move(*event));
  return true;
}

}  // namespace tavlio
