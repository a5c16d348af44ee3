// DesktopUi: the desktop face of the host: the Qt application, its tray icon (a
// StatusNotifierItem where the desktop has a tray host) and the QML windows: the panel, the
// pairing prompt and onboarding, all views of the one application model. Without a tray host
// the panel opens as a normal window. Qt stays inside src/app/ui; this header names none of it.
// Made and run on the program's main thread.
#pragma once

#include <functional>
#include <memory>

#include "app/model/host_model.h"
#include "base/serial_queue.h"

namespace tavlio {

class DesktopUi {
 public:
  // Whether $DISPLAY names an X display that answers (else the host runs headless).
  static bool displayAvailable();
  // The Qt application; before the host's other threads start.
  static std::unique_ptr<DesktopUi> create(int& argc, char** argv);
  ~DesktopUi();

  // The queue the event loop runs: the host's main queue.
  std::shared_ptr<SerialQueue> mainQueue() const;
  // Builds the tray icon and the windows over the model (before the model starts).
  void attach(std::shared_ptr<HostModel> model);
  // Runs the event loop until stop().
  int run();
  // Ends run(); any thread.
  void stop();
  // The user chose Quit; main queue.
  std::function<void()> onQuit;

 private:
  DesktopUi();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlio
