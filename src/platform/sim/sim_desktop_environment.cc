/*
 * Answers the simulated desktop's requests that need more than returning a member: failing on
 * demand, noting the queue given or building an object over the shared display list. Most results
 * share ownership with a public member, so a test and the code under test act on the same object.
 */
#include "platform/sim/sim_desktop_environment.h"

namespace tavlio {

SimDesktopEnvironment::SimDesktopEnvironment() = default;
SimDesktopEnvironment::~SimDesktopEnvironment() = default;

Result<std::shared_ptr<DefaultsStore>> SimDesktopEnvironment::defaultsStore() {
  if (defaultsError)
    return unexpected(*defaultsError);
  return std::shared_ptr<DefaultsStore>(defaults);
}

std::shared_ptr<NetworkListenerFactory> SimDesktopEnvironment::listenerFactory(
    std::shared_ptr<SerialQueue>) {
  return network;
}

std::shared_ptr<InputEventSink> SimDesktopEnvironment::inputSink() {
  // Wired on every call, so a sink or monitor replaced by a test is joined when the sink is next
  // requested.
  if (sink)
    sink->setMonitor(monitor);
  return sink;
}

std::shared_ptr<DisplayGeometry> SimDesktopEnvironment::displayGeometry() {
  if (!hasDisplayGeometry || !displayList)
    return nullptr;
  return std::make_shared<SimDisplayGeometry>(displayList);
}

std::shared_ptr<VideoEncoderFactory> SimDesktopEnvironment::videoEncoders(
    std::shared_ptr<SerialQueue> queue) {
  encodeQueues.push_back(std::move(queue));
  return encoders;
}

std::unique_ptr<Curtains> SimDesktopEnvironment::curtains() {
  if (!hasCurtains)
    return nullptr;
  auto c = std::make_unique<SimCurtains>(displayList);
  lastCurtains = c.get();
  return c;
}

std::shared_ptr<DesktopWindows> SimDesktopEnvironment::windows(
    std::shared_ptr<SerialQueue> mainQueue) {
  windowsQueue = std::move(mainQueue);
  return windowList;
}

}  // namespace tavlio
