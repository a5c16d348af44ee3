// tavlio: the host program (the tray application, or headless) and its control commands.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/control_client.h"
#include "app/control_server.h"
#include "app/feature_components.h"
#include "app/headless_host.h"
#include "app/options.h"
#if TAVLIO_HAVE_UI
#include "app/ui/desktop_ui.h"
#include "app/ui/update_check.h"
#endif
#include "base/asio_queue.h"
#include "base/wall_clock.h"
#include "platform/linux/bus/session_bus.h"
#include "platform/linux/defaults/json_file_defaults_store.h"
#include "platform/linux/desktop/linux_desktop.h"
#include "server/host_identity.h"
#include "server/settings.h"

namespace tavlio {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void fail(const std::string& message) {
  std::fprintf(stderr, "tavlio: %s\n", message.c_str());
}

std::string configDirectory(const Options& options) {
  if (options.configDir)
    return *options.configDir;
  auto dir = defaultConfigDirectory();
  return dir ? *dir : std::string();
}

int runControl(const Options& options) {
  std::string configDir = configDirectory(options);
  auto path = controlSocketPath(configDir.empty() ? "." : configDir);
  if (!path) {
    fail(path.error());
    return kExitFailure;
  }
  ControlRequest request = options.control;
  bool answer =
      request.command == ControlCommand::approve || request.command == ControlCommand::deny;
  if (answer && !request.code && request.requestId.empty()) {
    // The answer is for the request shown here, never for one that replaces it meanwhile.
    auto status = sendControlRequest(*path, {ControlCommand::status, {}, {}, {}, {}});
    if (!status) {
      fail(status.error());
      return kExitFailure;
    }
    if (!status->ok || !status->pairing) {
      fail(status->ok ? "no pairing request is waiting" : status->text);
      return kExitFailure;
    }
    std::printf("pairing request from \u201c%s\u201d, code %s\n",
                terminalSafe(status->pairing->name).c_str(),
                terminalSafe(status->pairing->code).c_str());
    std::fflush(stdout);
    request.requestId = status->pairing->requestId;
  }
  auto reply = sendControlRequest(*path, request);
  if (!reply) {
    fail(reply.error());
    return kExitFailure;
  }
  if (!reply->ok) {
    fail(reply->text);
    return kExitFailure;
  }
  if (!reply->text.empty())
    std::printf("%s\n", reply->text.c_str());
  return 0;
}

// A host already running for this user: opens its panel. True when it did (this process then
// ends); false when none answers. A headless host that answers is an error for the user.
bool showRunningHost(const std::string& configDir, int* status) {
  auto path = controlSocketPath(configDir);
  if (!path)
    return false;
  auto reply = sendControlRequest(*path, {ControlCommand::show, {}, {}, {}, {}});
  if (!reply)
    return false;
  if (reply->ok) {
    std::fprintf(stderr, "tavlio: already running; its panel is open\n");
    *status = 0;
  } else {
    fail("already running: " + reply->text);
    *status = kExitFailure;
  }
  return true;
}

int runHost(const Options& options, int& argc, char** argv) {
  // Frames and encoder buffers are large and short-lived. With glibc's sliding mmap threshold,
  // once such a buffer has been freed the next ones come from the heap, which then stays
  // fragmented and resident across sessions; a fixed threshold keeps them mapped and returns
  // them to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024);
  // Before any thread starts: settles DBUS_SESSION_BUS_ADDRESS so that nothing autolaunches a
  // bus (and the daemons on it) that would outlive the host.
  SessionBusChoice bus = settleSessionBus();
  if (!bus.usable)
    std::fprintf(stderr,
                 "tavlio: no session bus (%s); running without the desktop's secret store, "
                 "accessibility (pointer and text focus) and desktop notifications\n",
                 bus.reason.c_str());

  // Signals are taken by one thread (sigwait); every other thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string configDir = configDirectory(options);
  if (configDir.empty()) {
    fail(defaultConfigDirectory().error());
    return kExitFailure;
  }
  // Before the queues' threads start and before anything talks to the display server. A folder
  // given on the command line keeps the identity next to the settings; otherwise the desktop's
  // secret store holds it.
  std::unique_ptr<DesktopEnvironment> desktop = openLinuxDesktop({configDir, options.configDir});

#if TAVLIO_HAVE_UI
  std::unique_ptr<DesktopUi> ui;
  if (!options.headlessAsked) {
    if (int status = 0; showRunningHost(configDir, &status))
      return status;
    if (DesktopUi::displayAvailable())
      ui = DesktopUi::create(argc, argv);
    else
      std::fprintf(stderr, "tavlio: no X display to show the interface on; running headless\n");
  }
#else
  (void)argc;
  (void)argv;
  if (!options.headlessAsked)
    std::fprintf(stderr, "tavlio: built without the desktop interface; running headless\n");
#endif

  auto defaults = desktop->defaultsStore();
  if (!defaults) {
    fail("cannot use the settings folder: " + defaults.error());
    return kExitFailure;
  }
  auto socketPath = controlSocketPath(configDir);
  if (!socketPath) {
    fail(socketPath.error());
    return kExitFailure;
  }

  std::shared_ptr<AsioQueue> asioMain;
  std::shared_ptr<SerialQueue> mainQueue;
#if TAVLIO_HAVE_UI
  if (ui)
    mainQueue = ui->mainQueue();
#endif
  if (!mainQueue)
    mainQueue = asioMain = std::make_shared<AsioQueue>("main", /*ownThread=*/false);
  auto netQueue = std::make_shared<AsioQueue>("kestrow.net");
  std::shared_ptr<HostPlatform> platform = desktop->hostPlatform();

  HeadlessHost::Parts parts;
  parts.mainQueue = mainQueue;
  parts.netQueue = netQueue;
  parts.server.defaults = *defaults;
  parts.server.keychain = desktop->keychain();
  auto wallClock = std::make_shared<SystemWallClock>();
  parts.server.wallClock = wallClock;
  parts.server.network = desktop->listenerFactory(netQueue);
  parts.server.platform = platform;
  parts.server.dnsSd = desktop->dnsSdAdvertiser();
  parts.server.port = options.port.value_or(7720);
  parts.shortcut = desktop->disconnectShortcut(mainQueue);
  parts.sessionActivity = desktop->sessionActivity(mainQueue);
  parts.permissions = desktop->permissions();
#if TAVLIO_HAVE_UI
  // Only the desktop face starts itself at login; a console host on a server never does.
  if (ui)
    parts.loginItem = desktop->loginItem();
  parts.checkForUpdates = makeUpdateCheck(mainQueue);
#endif
  // Reach from anywhere: the rendezvous service's client, trusting the CA file the settings name
  // besides the system's, and WebRTC. The coordinator starts only once a service is configured.
  Settings anywhereSettings(*defaults);
  parts.server.web = desktop->webClient(anywhereSettings.rendezvousCAFile());
  parts.server.peers = desktop->peerConnections(anywhereSettings.iceLocalAddresses());
  parts.networkChanges = desktop->networkChanges();
  parts.log = stderr;
  if (isatty(STDIN_FILENO))
    parts.terminalFd = STDIN_FILENO;
  if (!parts.server.keychain) {
    fail("no keychain is available for the host identity");
    return kExitFailure;
  }
  // Every paired phone knows this computer by its identity key: one that exists but cannot be
  // read now must not be replaced by a new one for this run.
  if (auto identity = readHostIdentity(*parts.server.keychain); !identity) {
    fail("cannot read this computer's identity: " + identity.error() +
         ". The host does not start, since under a new identity every paired phone would refuse "
         "it; start it again once this is fixed");
    return kExitFailure;
  }

  auto components = FeatureComponents::create({mainQueue, netQueue}, *desktop, *defaults, platform,
                                              wallClock, stderr);
  components->addTo(parts.server);
  parts.sendFiles = [c = components.get()](std::vector<std::string> paths) {
    c->sendFiles(std::move(paths));
  };
  if (components->hasLidMode()) {
    parts.lid = LidControl{[c = components.get()] { return c->lidModeEnabled(); },
                           [c = components.get()](bool on) { c->setLidMode(on); },
                           [c = components.get()] { return c->lidSummary(); }};
  }
  if (!components->stayAvailable(std::nullopt).empty()) {
    parts.applyStayAvailable = [c = components.get()](StayAvailable mode) {
      c->stayAvailable(std::string(stayAvailableName(mode)));
    };
  }
  parts.relaunchAfterExit = [c = components.get()] { c->relaunchAfterExit(); };
  // Only the test environment turns these on; the control socket is the user's own, and no
  // phone reaches it.
  const char* hooks = std::getenv("TAVLIO_TEST_HOOKS");
  parts.testHooks = hooks && std::string(hooks) == "1";
  // The restart's stop, once `quit` exists below.
  auto stopHost = std::make_shared<std::function<void()>>();
  parts.stop = [stopHost] {
    if (*stopHost)
      (*stopHost)();
  };
  if (components->camera()) {
    parts.cameraAccessRefusal = [c = components.get()] { return c->cameraAccessRefusal(); };
    parts.stopCameraViewing = [c = components.get()] { c->stopCameraViewing(); };
    parts.cameraViewingDisallowed = [c = components.get()] { c->cameraViewingDisallowed(); };
  }
  auto host = HeadlessHost::create(std::move(parts));
  components->attach(*host->server());
  components->setCameraViewerListener(
      [model = std::weak_ptr<HostModel>(host->model())](std::optional<std::string> viewer) {
        if (auto m = model.lock())
          m->setCameraViewer(std::move(viewer));
      });
  auto control =
      ControlServer::start(*socketPath, [weak = std::weak_ptr<HeadlessHost>(host)](
                                            ControlRequest request, ControlServer::Reply reply) {
        if (auto h = weak.lock())
          h->handleControl(std::move(request), std::move(reply));
        else
          reply({false, "the host is stopping", {}});
      });
  if (!control) {
    fail(control.error());
    host.reset();
    netQueue->stop();
    components->stop();
    return kExitFailure;
  }

  // Ends the main queue's loop: the console's Asio loop, or the interface's event loop.
  std::function<void()> stopMain = [asioMain] { asioMain->stop(); };
#if TAVLIO_HAVE_UI
  if (ui)
    stopMain = [ui = ui.get()] { ui->stop(); };
#endif
  auto quit = [mainQueue, stopMain, weak = std::weak_ptr(host)] {
    mainQueue->async([weak, stopMain] {
      if (auto h = weak.lock())
        h->shutdown(stopMain);
      else
        stopMain();
    });
  };
  std::atomic<bool> stopAsked{false};
  *stopHost = [&stopAsked, quit] {
    if (!stopAsked.exchange(true))
      quit();
  };
  std::thread signalThread([&stopSignals, &stopAsked, quit] {
    for (;;) {
      int sig = 0;
      if (sigwait(&stopSignals, &sig) != 0)
        continue;
      if (stopAsked.exchange(true))
        continue;
      quit();
    }
  });
  signalThread.detach();  // it waits for signals until the process ends

#if TAVLIO_HAVE_UI
  if (ui) {
    ui->onQuit = [&stopAsked, quit] {
      if (!stopAsked.exchange(true))
        quit();
    };
    ui->attach(host->model());
    attachUpdateCheck(host->model());
  }
#endif
  mainQueue->async([host, c = components.get()] {
    host->start();
    c->startHangWatch();
  });
#if TAVLIO_HAVE_UI
  if (ui)
    ui->run();
  else
#endif
    asioMain->run();
  components->terminatePower();

  control->reset();  // removes the socket
#if TAVLIO_HAVE_UI
  ui.reset();  // the windows go before the model they show
#endif
  host.reset();
  // The server's last work (its own stop, which holds it and its queue) runs before the queue
  // ends; dropped unrun, it would keep the server and the queue alive through each other.
  netQueue->sync([] {});
  netQueue->stop();
  components->stop();
  desktop->drain();
  return 0;
}

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  using namespace tavlio;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parseOptions(args);
  if (!options) {
    std::fprintf(stderr, "tavlio: %s\n(tavlio --help shows the options)\n",
                 options.error().c_str());
    return kExitUsage;
  }
  switch (options->mode) {
    case Options::Mode::help:
      std::fputs(usageText().c_str(), stdout);
      return 0;
    case Options::Mode::control:
      return runControl(*options);
    case Options::Mode::host:
      return runHost(*options, argc, argv);
  }
  return kExitUsage;
}
