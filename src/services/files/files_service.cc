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

// Deletes a generated file once the transfer that sends it is over, however it ends; the
// deletion runs on the files queue.
class TempFileGuard {
 public:
  TempFileGuard(std::shared_ptr<Folders> folders,
                std::shared_ptr<SerialQueue> filesQueue,
                std::string path)
      : folders_(std::move(folders)), filesQueue_(std::move(filesQueue)), path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    filesQueue_->async(
        [folders = std::move(folders_), path = std::move(path_)] { folders->remove(path); });
  }

 private:
  std::shared_ptr<Folders> folders_;
  std::shared_ptr<SerialQueue> filesQueue_;
  std::string path_;
};

}  // namespace

// The live session's link for one value of session_: says nothing once the session it was made
// for is over. Used on the server's queue, like the link it wraps.
class FilesService::SessionLink : public MessageLink {
 public:
  SessionLink(std::weak_ptr<FilesService> service,
              uint64_t session,
              std::shared_ptr<MessageLink> inner)
      : service_(std::move(service)), session_(session), inner_(std::move(inner)) {}
  void send(MessageType type, ByteView payload, std::function<void()> completion) override {
    auto service = service_.lock();
    if (!service || !service->live_ || service->session_ != session_)
      return;
    inner_->send(type, payload, std::move(completion));
  }

 private:
  std::weak_ptr<FilesService> service_;
  uint64_t session_;
  std::shared_ptr<MessageLink> inner_;
};

std::shared_ptr<FilesService> FilesService::create(FilesServiceDeps deps) {
  auto service = std::shared_ptr<FilesService>(new FilesService(std::move(deps)));
  service->install();
  return service;
}

FilesService::FilesService(FilesServiceDeps deps) : deps_(std::move(deps)) {
  if (!deps_.dateText)
    deps_.dateText = localDateText;
  if (!deps_.filesQueue)
    deps_.filesQueue = deps_.listingQueue;
  transfer_ = FileTransfer::create(deps_.folders, deps_.serverQueue, deps_.filesQueue);
}

void FilesService::install() {
  std::weak_ptr<FilesService> weak = weak_from_this();
  transfer_->onReceived = [weak](const FileOffer& offer, const std::string& tempURL,
                                 const TransferOrigin& origin) {
    // Without the service the file stays in the private folder, emptied at the next start.
    if (auto self = weak.lock())
      self->saveReceivedFile(offer, tempURL, origin);
  };
  transfer_->onReceiveFailed = [weak](const FileOffer& offer, ReceiveFailure failure,
                                      const TransferOrigin& origin) {
    auto self = weak.lock();
    if (!self)
      return;
    std::string name = safeNameComponent(offer.name, kDefaultFileName);
    self->notice(origin.link, NoticeKind::info,
                 name + (failure == ReceiveFailure::tooMany ? kTooManyText : kNotSavedText));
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

void FilesService::registerRoutes(RouteTable& table) {
  std::weak_ptr<FilesService> weak = weak_from_this();
  // The transfer types carry binary chunks (and the offer's origin is read here, on the
  // server's queue), so the transfer decodes them itself.
  table.onRaw(MessageType::fileOffer, [weak](ByteView payload) {
    if (auto self = weak.lock())
      self->transfer_->handle(MessageType::fileOffer, payload, self->origin());
  });
  for (MessageType type : {MessageType::fileChunk, MessageType::fileEnd}) {
    table.onRaw(type, [weak, type](ByteView payload) {
      if (auto self = weak.lock())
        self->transfer_->handle(type, payload);
    });
  }
  table.onRecord<FolderRequest>(MessageType::listFolder, [weak](const FolderRequest& request) {
    if (auto self = weak.lock())
      self->listFolder(request.path);
  });
  table.onRecord<FileRequest>(MessageType::requestFile, [weak](const FileRequest& request) {
    if (auto self = weak.lock())
      self->sendRequestedFile(request.path);
  });
  table.onSignal(MessageType::requestScreenshot, [weak] {
    if (auto self = weak.lock())
      self->sendScreenshot();
  });
}

void FilesService::sessionStarted(bool) {
  endSessionLink();
  live_ = true;
  // Transfers still open belong to a connection this one displaced (it may not have reported
  // its close): they end here rather than hold places under the cap.
  transfer_->cancelAll();
}

void FilesService::connectionClosed() {
  endSessionLink();
  live_ = false;
  transfer_->cancelAll();
}

void FilesService::sessionEnded() {
  endSessionLink();
  live_ = false;
  transfer_->cancelAll();
}

void FilesService::endSessionLink() {
  ++session_;
  sessionLink_.reset();
  sessionDevice_.clear();
}

std::shared_ptr<MessageLink> FilesService::sessionLink() {
  if (!live_)
    return nullptr;
  if (!sessionLink_) {
    auto inner = currentLink();
    if (!inner)
      return nullptr;
    sessionLink_ = std::make_shared<SessionLink>(weak_from_this(), session_, std::move(inner));
    sessionDevice_ = deps_.deviceName ? deps_.deviceName() : std::string();
  }
  return sessionLink_;
}

TransferOrigin FilesService::origin() {
  auto link = sessionLink();
  return TransferOrigin{link, link ? sessionDevice_ : std::string()};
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

void FilesService::notice(const std::shared_ptr<MessageLink>& link,
                          NoticeKind kind,
                          std::string message) {
  if (!link)
    return;
  Bytes payload = encodeRecord(Notice{kind, std::move(message)});
  if (deps_.serverQueue->isCurrent()) {
    link->send(MessageType::notice, payload, nullptr);
    return;
  }
  deps_.serverQueue->async(
      [link, payload = std::move(payload)] { link->send(MessageType::notice, payload, nullptr); });
}

void FilesService::reportSend(const std::shared_ptr<MessageLink>& link,
                              const std::string& name,
                              SendOutcome outcome,
                              bool requested) {
  switch (outcome) {
    case SendOutcome::sent:
      return;
    case SendOutcome::notRegular:
      if (requested)
        notice(link, NoticeKind::info, name + kNotRegularText);
      return;
    case SendOutcome::notOpened:
      if (requested)
        notice(link, NoticeKind::info, name + kCouldNotReadText);
      return;
    case SendOutcome::readFailed:
      // The phone has the offer and part of the file: it must hear that no more is coming.
      notice(link, NoticeKind::info, name + kCouldNotReadText);
      return;
  }
}

void FilesService::saveReceivedFile(const FileOffer& offer,
                                    const std::string& tempURL,
                                    const TransferOrigin& origin) {
  Folders& folders = *deps_.folders;
  std::string downloads = folders.standardFolder(StandardFolder::downloads)
                              .value_or(joinPath(folders.homeFolder(), "Downloads"));
  size_t maxName = folders.maxNameBytes();
  std::string device = safeNameComponent(origin.deviceName, kDefaultDeviceName, maxName);
  std::string folderName = safeNameComponent("From " + device, "From", maxName);

  // Cut to length only with the number in place, so that a long name keeps its extension.
  NameParts parts = splitExtension(safeNameComponent(offer.name, kDefaultFileName, SIZE_MAX));
  auto placed = folders.placeInFolder(tempURL, downloads, folderName, [&](int n) {
    return n <= kMaxNameNumber ? numberedName(parts, n, maxName) : std::string();
  });
  if (placed.ok()) {
    notice(origin.link, NoticeKind::fileSaved,
           "Saved " + placed.value() + " to Downloads on your Mac.");
    return;
  }
  // The file can't be placed: it would otherwise stay behind in the private folder unseen.
  folders.remove(tempURL);
  notice(origin.link, NoticeKind::info, numberedName(parts, 1, maxName) + kNotSavedText);
}

void FilesService::listFolder(const std::string& path) {
  auto link = sessionLink();
  if (!link)
    return;
  deps_.listingQueue->async([weak = weak_from_this(), path, link] {
    auto self = weak.lock();
    if (!self)
      return;
    std::string hostName = self->deps_.hostName ? self->deps_.hostName() : std::string();
    FolderListing listing = buildFolderListing(*self->deps_.folders, path, hostName);
    // Sent by the session that asked, or not at all.
    self->deps_.serverQueue->async([link, payload = encodeRecord(listing)] {
      link->send(MessageType::folderListing, payload, nullptr);
    });
  });
}

void FilesService::sendRequestedFile(const std::string& path) {
  auto link = sessionLink();
  if (!link)
    return;
  deps_.filesQueue->async([weak = weak_from_this(), path, link] {
    auto self = weak.lock();
    if (!self)
      return;
    std::string location = standardizePath(path, self->deps_.folders->homeFolder());
    std::string name = lastPathComponent(location);
    auto info = self->deps_.folders->info(location);
    if (info && info->isSpecial) {
      self->notice(link, NoticeKind::info, name + kNotRegularText);
      return;
    }
    if (!info || info->isDirectory || info->isPackage) {
      self->notice(link, NoticeKind::info, kFoldersCantBeSentText);
      return;
    }
    self->transfer_->send(location, link, [weak, link, name](SendOutcome outcome) {
      if (auto self = weak.lock())
        self->reportSend(link, name, outcome, /*requested=*/true);
    });
  });
}

bool FilesService::sendGeneratedFile(const std::shared_ptr<MessageLink>& link,
                                     const std::string& stem,
                                     const std::string& extension,
                                     ByteView bytes,
                                     double now) {
  NameParts parts{stem + deps_.dateText(now), extension};
  for (int n = 1; n <= kMaxNameNumber; ++n) {
    std::string name = numberedName(parts, n);
    auto written = deps_.folders->writeOutgoing(name, bytes);
    if (written.ok()) {
      auto guard =
          std::make_shared<TempFileGuard>(deps_.folders, deps_.filesQueue, written.value());
      transfer_->send(written.value(), link,
                      [weak = weak_from_this(), link, name, guard](SendOutcome outcome) {
                        if (auto self = weak.lock())
                          self->reportSend(link, name, outcome, /*requested=*/false);
                      });
      return true;
    }
    if (written.error() != FsError::exists)
      return false;
  }
  return false;
}

void FilesService::sendScreenshot() {
  auto link = sessionLink();
  if (!link)
    return;
  std::optional<Bytes> png = deps_.screenshot ? deps_.screenshot() : std::nullopt;
  if (!png) {
    notice(link, NoticeKind::info, kScreenshotNotReadyText);
    return;
  }
  double now = deps_.wallClock ? deps_.wallClock->unixNow() : 0;
  deps_.filesQueue->async([weak = weak_from_this(), link, png = std::move(*png), now] {
    auto self = weak.lock();
    if (self && !self->sendGeneratedFile(link, "Mac Screenshot ", "png", png, now))
      self->notice(link, NoticeKind::info, kScreenshotNotSavedText);
  });
}

void FilesService::sendCameraPhoto(std::optional<Bytes> jpeg) {
  deps_.serverQueue->async([weak = weak_from_this(), jpeg = std::move(jpeg)]() mutable {
    auto self = weak.lock();
    if (!self)
      return;
    auto link = self->sessionLink();
    if (!link)
      return;
    if (!jpeg) {
      self->notice(link, NoticeKind::info, kCameraOffText);
      return;
    }
    double now = self->deps_.wallClock ? self->deps_.wallClock->unixNow() : 0;
    self->deps_.filesQueue->async([weak, link, jpeg = std::move(*jpeg), now] {
      auto self = weak.lock();
      if (self && !self->sendGeneratedFile(link, "Mac Camera ", "jpg", jpeg, now))
        self->notice(link, NoticeKind::info, kPhotoNotSavedText);
    });
  });
}

void FilesService::sendFiles(std::vector<std::string> paths) {
  deps_.serverQueue->async([weak = weak_from_this(), paths = std::move(paths)]() mutable {
    auto self = weak.lock();
    if (!self)
      return;
    auto link = self->sessionLink();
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
  std::string name = lastPathComponent(path);
  // The completion runs on the server's queue after a hop, so a run of files that fail at once
  // does not nest.
  transfer_->send(path, link, [weak, remaining, link, name](SendOutcome outcome) {
    if (auto self = weak.lock()) {
      self->reportSend(link, name, outcome, /*requested=*/false);
      self->sendNext(remaining, link);
    }
  });
}

}  // namespace tavlio
