// FilesService: the session server's files component. Receives files into Downloads/From <device>,
// answers folder listings, requested files, screenshots and camera photos, and sends files chosen
// on this computer. Message handling and every send run on the server's queue; every disk
// operation runs on the files queue (receiving, placing into Downloads, opening and reading what
// is sent, the screenshot and photo files), listings are built on the listing queue. Every answer
// goes out through the link of the session that asked: once that session's connection closed or
// the session ended, late answers are dropped, never delivered into the next session. Public
// operations other than the SessionComponent calls may be made from any thread and hop to the
// server's queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "base/wall_clock.h"
#include "platform/folders.h"
#include "services/files/file_transfer.h"
#include "services/files/message_link.h"
#include "session/components.h"

namespace tavlio {

inline constexpr const char* kFoldersCantBeSentText =
    "Folders and apps can't be sent yet. Pick a file.";
inline constexpr const char* kScreenshotNotReadyText =
    "The screenshot isn't ready yet. Try again in a moment.";
inline constexpr const char* kScreenshotNotSavedText = "The screenshot couldn't be saved.";
inline constexpr const char* kCameraOffText = "The camera isn't on. Open the camera view first.";
inline constexpr const char* kPhotoNotSavedText = "The photo couldn't be saved.";
// After a file name.
inline constexpr const char* kNotSavedText = " couldn't be saved to Downloads on your Mac.";
inline constexpr const char* kTooManyText =
    " couldn't be saved to Downloads on your Mac. Too many files are arriving at once; send it "
    "again when they are done.";
inline constexpr const char* kNotRegularText = " isn't a file that can be sent. Pick a file.";
inline constexpr const char* kCouldNotReadText =
    " couldn't be read. Allow Tavlio to use that folder on your Mac if asked.";

struct FilesServiceDeps {
  std::shared_ptr<SerialQueue> serverQueue;   // "kestrow.net"
  std::shared_ptr<SerialQueue> filesQueue;    // "kestrow.files": every disk operation (default:
                                              // the listing queue)
  std::shared_ptr<SerialQueue> listingQueue;  // a background queue, not the server's
  std::shared_ptr<Folders> folders;
  std::shared_ptr<WallClock> wallClock;  // dates in screenshot and photo names
  // The computer's name for the roots listing ("" → "Mac"); called on the listing queue.
  std::function<std::string()> hostName;
  // The live session's device name (as the phone sent it); called on the server's queue once the
  // session started.
  std::function<std::string()> deviceName;
  // A PNG of the screen's newest complete frame, nullopt before the first one; server's queue.
  std::function<std::optional<Bytes>()> screenshot;
  // The live session's connection as a link, or null. Without it, sends go through the
  // SessionOutput and chunks are paced by the server's queue only.
  std::function<std::shared_ptr<MessageLink>()> liveLink;
  // Date text for file names; defaults to the computer's time zone.
  std::function<std::string(double unixSeconds)> dateText;
};

class FilesService : public SessionComponent, public std::enable_shared_from_this<FilesService> {
 public:
  static std::shared_ptr<FilesService> create(FilesServiceDeps deps);

  // Once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);
  // Replaces the screenshot source (the screen component may arrive after this service).
  void setScreenshotProvider(std::function<std::optional<Bytes>()> provider);

  // fileOffer, fileChunk, fileEnd (raw, for the transfer), listFolder, requestFile (records)
  // and requestScreenshot (a signal).
  void registerRoutes(RouteTable& routes) override;
  void sessionStarted(bool resumed) override;
  void connectionClosed() override;
  void sessionEnded() override;

  // A photo from the camera in answer to cameraPhoto (nullopt: the camera is off).
  void sendCameraPhoto(std::optional<Bytes> jpeg);
  // Files the user chose on this computer, sent one after another in this order.
  void sendFiles(std::vector<std::string> paths);

  // The steps the routes run, on the server's queue; they hop to the files queue (the listing
  // to the listing queue) for the disk. saveReceivedFile runs on the files queue.
  void saveReceivedFile(const FileOffer& offer,
                        const std::string& tempURL,
                        const TransferOrigin& origin);
  void listFolder(const std::string& path);
  void sendRequestedFile(const std::string& path);
  void sendScreenshot();

  FileTransfer& transfer() { return *transfer_; }

 private:
  class SessionLink;
  explicit FilesService(FilesServiceDeps deps);
  void install();
  // Server queue: the link of the live session (null without one), and what an incoming
  // transfer keeps of it.
  std::shared_ptr<MessageLink> sessionLink();
  TransferOrigin origin();
  std::shared_ptr<MessageLink> currentLink();
  void endSessionLink();
  // Any queue: a notice through `link`, sent on the server's queue (nothing without a link).
  void notice(const std::shared_ptr<MessageLink>& link, NoticeKind kind, std::string message);
  // Server queue: the notice for a send that did not go through, if the phone should hear of it.
  void reportSend(const std::shared_ptr<MessageLink>& link,
                  const std::string& name,
                  SendOutcome outcome,
                  bool requested);
  // Files queue: writes `bytes` as a private outgoing file named `stem` + date + `extension` and
  // sends it, deleting it once the send is over; false when it could not be written.
  bool sendGeneratedFile(const std::shared_ptr<MessageLink>& link,
                         const std::string& stem,
                         const std::string& extension,
                         ByteView bytes,
                         double now);
  void sendNext(std::shared_ptr<std::vector<std::string>> remaining,
                std::shared_ptr<MessageLink> link);

  FilesServiceDeps deps_;
  std::shared_ptr<FileTransfer> transfer_;
  std::shared_ptr<SessionOutput> output_;
  // Server queue. `session_` changes whenever a session starts or its connection goes; links
  // made for one value say nothing once it changed.
  bool live_ = false;
  uint64_t session_ = 0;
  std::shared_ptr<MessageLink> sessionLink_;
  std::string sessionDevice_;
};

}  // namespace tavlio
