#include "services/files/files_service.h"

#include <cstdint>

#include "protocol/json_codec.h"
#include "services/files/date_text.h"
#include "services/files/file_names.h"
#include "services/files/folder_listing.h"
#include "services/files/path_text.h"

namespace tavlio {
namespace {

constexpr int kMaxNameNumber = 9999;
constexpr const char* kDefaultDeviceName = "iPhone";
constexpr const char* kDefaultFileName = "file";

// Deletes a generated file once the transfer that sends it is over, however it ends.
class TempFileGuard {
 public:
  TempFileGuard(std::shared_ptr<Folders> folders, std::string path)
      : folders_(std::move(folders)), path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() { folders_->remove(path_); }

 private:
  std::shared_ptr<Folders> folders_;
  std::string path_;
};

}  // namespace

std::shared_ptr<FilesService> FilesService::create(FilesServiceDeps deps) {
  auto service = std::shared_ptr<FilesService>(new FilesService(std::move(deps)));
  service->install();
  return service;
}

FilesService::FilesService(FilesServiceDeps deps)
    : deps_(std::move(deps)), transfer_(FileTransfer::create(deps_.folders)) {
  if (!deps_.dateText)
    deps_.dateText = localDateText;
}

void FilesService::install() {
  std::weak_ptr<FilesService> weak = weak_from_this();
  transfer_->onReceived = [weak](const FileOffer& offer, const std::string& tempURL) {
    if (auto self = weak.lock())
      self->saveReceivedFile(offer, tempURL);
  };
  transfer_->onReceiveFailed = [weak](const FileOffer& offer, FsError) {
    if (auto self = weak.lock())
      self->notice(NoticeKind::info, safeNameComponent(offer.name, kDefaultFileName) +
                                         " couldn't be saved to Downloads on your Mac.");
  };
}

void FilesService::attach(std::shared_ptr<SessionOutput> output) {
  output_ = std::move(output);
}

void FilesService::setScreenshotProvider(std::function<std::optional<Bytes>()> provider) {
  deps_.serverQueue->async([weak = weak_from_this(), provider = std::move(provider)]() mutable {
    if (auto self = weak.lock())
      self->deps_.screenshot = std::move(provider);
  });
}

std::set<MessageType> FilesService::routes() const {
  return {MessageType::fileOffer,  MessageType::fileChunk,   MessageType::fileEnd,
          MessageType::listFolder, MessageType::requestFile, MessageType::requestScreenshot};
}

void FilesService::registerRoutes(RouteTable& table) {
  for (MessageType type : routes()) {
    table.onRaw(type, [weak = weak_from_this(), type](ByteView payload) {
      if (auto self = weak.lock())
        self->handle(type, payload);
    });
  }
}

void FilesService::handle(MessageType type, ByteView payload) {
  switch (type) {
    case MessageType::fileOffer:
    case MessageType::fileChunk:
    case MessageType::fileEnd:
      transfer_->handle(type, payload);
      break;
    case MessageType::listFolder:
      if (auto request = decodeRecord<FolderRequest>(payload))
        listFolder(request->path);
      break;
    case MessageType::requestFile:
      if (auto request = decodeRecord<FileRequest>(payload))
        sendRequestedFile(request->path);
      break;
    case MessageType::requestScreenshot:
      sendScreenshot();
      break;
    default:
      break;
  }
}

void FilesService::sessionStarted(bool) {
  live_ = true;
}

void FilesService::connectionClosed() {
  live_ = false;
  transfer_->cancelAll();
}

void FilesService::sessionEnded() {
  live_ = false;
  transfer_->cancelAll();
}

void FilesService::notice(NoticeKind kind, std::string message) {
  if (output_)
    output_->send(MessageType::notice, encodeRecord(Notice{kind, std::move(message)}));
}

std::shared_ptr<MessageLink> FilesService::currentLink() {
  if (deps_.liveLink) {
    if (auto link = deps_.liveLink())
      return link;
  }
  if (!output_)
    return nullptr;
  return makeOutputLink(output_, deps_.serverQueue);
}

void FilesService::saveReceivedFile(const FileOffer& offer, const std::string& tempURL) {
  Folders& folders = *deps_.folders;
  std::string downloads = folders.standardFolder(StandardFolder::downloads)
                              .value_or(joinPath(folders.homeFolder(), "Downloads"));
  size_t maxName = folders.maxNameBytes();
  std::string device = safeNameComponent(deps_.deviceName ? deps_.deviceName() : std::string(),
                                         kDefaultDeviceName, maxName);
  std::string target = joinPath(downloads, safeNameComponent("From " + device, "From", maxName));
  folders.makeFolders(target);

  // Cut to length only with the number in place, so that a long name keeps its extension.
  NameParts parts = splitExtension(safeNameComponent(offer.name, kDefaultFileName, SIZE_MAX));
  for (int n = 1; n <= kMaxNameNumber; ++n) {
    std::string name = numberedName(parts, n, maxName);
    auto moved = folders.moveNoReplace(tempURL, joinPath(target, name));
    if (moved.ok()) {
      notice(NoticeKind::fileSaved, "Saved " + name + " to Downloads on your Mac.");
      return;
    }
    if (moved.error() != FsError::exists)
      break;
  }
  // The file can't be placed: it would otherwise stay behind in the private folder unseen.
  folders.remove(tempURL);
  notice(NoticeKind::info,
         numberedName(parts, 1, maxName) + " couldn't be saved to Downloads on your Mac.");
}

void FilesService::listFolder(const std::string& path) {
  deps_.listingQueue->async([weak = weak_from_this(), path] {
    auto self = weak.lock();
    if (!self)
      return;
    std::string hostName = self->deps_.hostName ? self->deps_.hostName() : std::string();
    FolderListing listing = buildFolderListing(*self->deps_.folders, path, hostName);
    // The output hops to the server's queue and sends only while a session is live.
    if (self->output_)
      self->output_->send(MessageType::folderListing, encodeRecord(listing));
  });
}

void FilesService::sendRequestedFile(const std::string& path) {
  if (!live_)
    return;
  std::string location = standardizePath(path, deps_.folders->homeFolder());
  auto info = deps_.folders->info(location);
  if (!info || info->isDirectory || info->isPackage) {
    notice(NoticeKind::info, kFoldersCantBeSentText);
    return;
  }
  auto link = currentLink();
  if (!link)
    return;
  std::string name = lastPathComponent(location);
  transfer_->send(location, link, [weak = weak_from_this(), name](bool ok) {
    auto self = weak.lock();
    if (self && !ok)
      self->notice(
          NoticeKind::info,
          name + " couldn't be read. Allow Tavlio to use that folder on your Mac if asked.");
  });
}

bool FilesService::sendGeneratedFile(const std::string& stem,
                                     const std::string& extension,
                                     ByteView bytes) {
  auto link = currentLink();
  if (!link)
    return true;
  double now = deps_.wallClock ? deps_.wallClock->unixNow() : 0;
  NameParts parts{stem + deps_.dateText(now), extension};
  for (int n = 1; n <= kMaxNameNumber; ++n) {
    auto written = deps_.folders->writeOutgoing(numberedName(parts, n), bytes);
    if (written.ok()) {
      auto guard = std::make_shared<TempFileGuard>(deps_.folders, written.value());
      transfer_->send(written.value(), link, [guard](bool) {});
      return true;
    }
    if (written.error() != FsError::exists)
      return false;
  }
  return false;
}

void FilesService::sendScreenshot() {
  if (!live_)
    return;
  std::optional<Bytes> png = deps_.screenshot ? deps_.screenshot() : std::nullopt;
  if (!png) {
    notice(NoticeKind::info, kScreenshotNotReadyText);
    return;
  }
  if (!sendGeneratedFile("Mac Screenshot ", "png", *png))
    notice(NoticeKind::info, kScreenshotNotSavedText);
}

void FilesService::sendCameraPhoto(std::optional<Bytes> jpeg) {
  deps_.serverQueue->async([weak = weak_from_this(), jpeg = std::move(jpeg)] {
    auto self = weak.lock();
    if (!self || !self->live_)
      return;
    if (!jpeg) {
      self->notice(NoticeKind::info, kCameraOffText);
      return;
    }
    if (!self->sendGeneratedFile("Mac Camera ", "jpg", *jpeg))
      self->notice(NoticeKind::info, kPhotoNotSavedText);
  });
}

void FilesService::sendFiles(std::vector<std::string> paths) {
  deps_.serverQueue->async([weak = weak_from_this(), paths = std::move(paths)]() mutable {
    auto self = weak.lock();
    if (!self || !self->live_)
      return;
    auto link = self->currentLink();
    if (!link)
      return;
    self->sendNext(std::make_shared<std::vector<std::string>>(paths.rbegin(), paths.rend()), link);
  });
}

void FilesService::sendNext(std::shared_ptr<std::vector<std::string>> remaining,
                            std::shared_ptr<MessageLink> link) {
  if (remaining->empty())
    return;
  std::string path = std::move(remaining->back());
  remaining->pop_back();
  std::weak_ptr<FilesService> weak = weak_from_this();
  auto queue = deps_.serverQueue;
  transfer_->send(path, link, [weak, queue, remaining, link](bool) {
    // Through the queue, so that a run of files that fail at once does not nest.
    queue->async([weak, remaining, link] {
      if (auto self = weak.lock())
        self->sendNext(remaining, link);
    });
  });
}

}  // namespace tavlio
