// The update check: when the build names a feed (TAVLIO_UPDATE_FEED_URL with its key
// TAVLIO_UPDATE_KEY), a check a minute after start, then daily, and one each time the user asks.
// A newer version is told to the user (the model's views) and, when the user asked, its
// download page opens. Nothing is downloaded or installed. Main queue (the Qt event loop).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/model/host_model.h"
#include "base/serial_queue.h"

namespace tavlio {

// The check to put in HostModelParts::checkForUpdates, or null when this build has no feed.
// `model` is read once the host exists (the checks start with the event loop).
std::function<void()> makeUpdateCheck(std::shared_ptr<SerialQueue> mainQueue);
// Gives the checks the model to tell; once, after it exists.
void attachUpdateCheck(const std::shared_ptr<HostModel>& model);

}  // namespace tavlio
