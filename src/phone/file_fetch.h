// FileFetch: receiving the one file a command asked the host for (get-file, screenshot) into the
// --out folder: progress on stderr, then "saved: PATH", "size: N" and "sha256: HEX" on stdout and
// goodbye. An info notice that arrives instead of the file, or a host that stays silent for 30 s,
// ends the command with status 1. Lives on the runtime's queue with the session it serves.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "phone/file_receiver.h"
#include "phone/service_session.h"
#include "phone/transfer_progress.h"

namespace tavlio {

inline constexpr double kFetchIdleLimit = 30;

class FileFetch {
 public:
  FileFetch(PhoneRuntime& runtime, ServiceSession& session, std::string folder);
  ~FileFetch();

  // A notice before the file arrived; return true to keep waiting (the command handled it).
  std::function<bool(const Notice&)> onNotice;

  // Starts the silence limit; call once the request went out.
  void waitForFile();
  // File messages and notices; returns true when it took the message.
  bool handle(MessageType type, const Bytes& payload);

 private:
  void restartLimit();

  PhoneRuntime& runtime_;
  ServiceSession& session_;
  FileReceiver receiver_;
  std::optional<TransferProgress> progress_;
  WorkHandle limit_;
  bool waiting_ = false;
  bool done_ = false;
};

// Checks that `folder` (empty: ".") is an existing folder; the error is a message for the user.
Result<std::string> outputFolder(const std::string& folder);

// The opening of the commands that fetch one file (get-file, screenshot): checks the --out
// folder (a failure is printed and gives status 1), then runs `command` with a ServiceSession
// and a FileFetch into that folder; `command` ends with session.run().
int withFileFetch(const CliOptions& options,
                  const std::function<int(PhoneRuntime&, ServiceSession&, FileFetch&)>& command);

}  // namespace tavlio
