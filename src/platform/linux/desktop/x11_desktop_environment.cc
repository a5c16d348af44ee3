/*
 * Supplies the parts of a desktop session that need an X display: screens, capture, input,
 * windows, clipboard and shortcuts. Each method builds its service from options_.displayName and
 * hands it to the caller, so this code passes on a display name and not a shared connection.
 * Services that report back also get the caller's main queue. The rest comes from the
 * LinuxDesktopServices base, which is given the same settings.
 */
#include "platform/linux/desktop/x11_desktop_environment.h"

#include <X11/Xlib.h>
#include <limits.h>
#include <unistd.h>

#include "platform/linux/atspi/atspi_apps.h"
#include "platform/linux/clipboard/x11_pasteboard.h"
#include "platform/linux/curtain/x11_curtains.h"
#include "platform/linux/windows/x11_windows.h"
#include "platform/linux/x11/randr_display_geometry.h"
#include "platform/linux/x11/randr_display_layout.h"
#include "platform/linux/x11/randr_displays.h"
#include "platform/linux/x11/x11_frame_controls.h"
#include "platform/linux/x11/x11_global_shortcut.h"
#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/linux/xtest/xi_local_monitor.h"
#include "platform/linux/xtest/xtest_input_sink.h"

namespace tavlio {

// Xlib requires XInitThreads() to come before other Xlib calls when several threads use it, so
// this belongs at the very start of the process.
void X11DesktopEnvironment::prepareProcess() {
  XInitThreads();
}

// The base is built first and gets copies; options is moved only afterwards into options_. Moving
// it earlier would hand the base emptied strings.
X11DesktopEnvironment::X11DesktopEnvironment(X11DesktopOptions options)
    : LinuxDesktopServices(LinuxServicesOptions{options.configDirectory, options.keychainDirectory,
                                                options.cameraPipeline, options.displayName}),
      options_(std::move(options)) {}

X11DesktopEnvironment::~X11DesktopEnvironment() = default;

std::shared_ptr<Displays> X11DesktopEnvironment::displays() {
  return RandrDisplays::open(options_.displayName);
}

std::shared_ptr<DisplayGeometry> X11DesktopEnvironment::displayGeometry() {
  return RandrDisplayGeometry::open(options_.displayName);
}

std::shared_ptr<DisplayLayoutControl> X11DesktopEnvironment::displayLayout() {
  // A folder of /tmp/t gives /tmp/t/display-layout.json. With no folder the path stays empty, as
  // adding the file name alone would point at the root of the file system.
  const std::string kept =
      options_.configDirectory.empty() ? "" : options_.configDirectory + "/display-layout.json";
  // open() may give null, which is returned as it is; otherwise restoreKept() runs before the
  // caller can use the layout.
  auto layout = RandrDisplayLayout::open(options_.displayName, kept);
  if (layout)
    layout->restoreKept();
  return layout;
}

std::shared_ptr<Curtains> X11DesktopEnvironment::curtains(std::shared_ptr<SerialQueue> mainQueue) {
  return makeX11Curtains(std::move(mainQueue), options_.displayName);
}

std::shared_ptr<DesktopWindows> X11DesktopEnvironment::windows(
    std::shared_ptr<SerialQueue> mainQueue) {
  return X11Windows::open(std::move(mainQueue), options_.displayName);
}

std::shared_ptr<ScreenCaptureService> X11DesktopEnvironment::screenCapture() {
  return std::make_shared<X11ScreenCapture>(options_.displayName);
}

std::shared_ptr<InputEventSink> X11DesktopEnvironment::inputSink() {
  // Only the display is set; the other options keep their defaults.
  XTestOptions xtest;
  xtest.display = options_.displayName;
  return XTestInputSink::open(xtest);
}

std::shared_ptr<LocalInputMonitor> X11DesktopEnvironment::localInputMonitor() {
  return std::make_shared<XiLocalMonitor>(options_.displayName);
}

std::shared_ptr<AccessibleApps> X11DesktopEnvironment::accessibleApps(double callTimeout) {
  // Windows the window manager decorates have their controls in its title bar.
  auto frames = std::make_shared<X11FrameControls>(options_.displayName);
  // The callback holds its own reference to frames, so the title bar lookup stays valid for as
  // long as the callback exists, after this method has returned.
  return std::make_shared<AtspiApps>(callTimeout, 1,
                                     [frames](int32_t pid, Rect frame, WindowButton which) {
                                       return frames->button(pid, frame, which);
                                     });
}

std::shared_ptr<Pasteboard> X11DesktopEnvironment::pasteboard() {
  return X11Pasteboard::create(options_.displayName);
}

std::shared_ptr<GlobalShortcut> X11DesktopEnvironment::disconnectShortcut(
    std::shared_ptr<SerialQueue> mainQueue) {
  return std::make_shared<X11GlobalShortcut>(options_.displayName, std::move(mainQueue));
}

}  // namespace tavlio
