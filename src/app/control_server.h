// ControlServer: the running host's control socket. A Unix stream socket, mode 0600, in a 0700
// folder, guarded by a lock file so that one host owns it; peers of another user are refused
// (SO_PEERCRED). Requests are handed to `handler` on the server's own thread; the reply callback
// may be called from any thread, once. Destruction stops the thread and removes the socket.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/control_protocol.h"
#include "base/result.h"

namespace tavlio {

// $XDG_RUNTIME_DIR/tavlio/control when XDG_RUNTIME_DIR is an absolute path, else
// CONFIG_DIR/control. Fails when the path is too long for a Unix socket.
Result<std::string> controlSocketPath(const std::string& configDir);

class ControlServer {
 public:
  using Reply = std::function<void(ControlReply)>;
  using Handler = std::function<void(ControlRequest, Reply)>;

  // Fails (with a message for the user) when another live host owns the socket, or the socket
  // cannot be made. A stale socket left by a host that died is replaced.
  static Result<std::unique_ptr<ControlServer>> start(const std::string& path, Handler handler);
  ~ControlServer();

  const std::string& path() const;

 private:
  struct Impl;
  explicit ControlServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlio
