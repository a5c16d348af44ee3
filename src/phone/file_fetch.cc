/*
 * Brings one requested file from the host into a folder and turns the outcome into the command's
 * output and exit status. Messages enter through handle(), which offers them to the receiver first
 * and then looks at notices; the receiver's callbacks report progress and the result. The done_
 * flag is shared by success, failure, refusal and the silence timer, so whichever comes first ends
 * the session and the others do nothing.
 */
#include "phone/file_fetch.h"

#include <sys/stat.h>

#include "phone/phone_command.h"
#include "phone/phone_files.h"
#include "protocol/json_codec.h"

namespace tavlio {

// stat() follows symbolic links, so a link to a folder is accepted.
Result<std::string> outputFolder(const std::string& folder) {
  std::string path = folder.empty() ? std::string(".") : folder;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return unexpected("--out " + path + ": no such folder");
  if (!S_ISDIR(st.st_mode))
    return unexpected("--out " + path + ": not a folder");
  return path;
}

// The callbacks keep `this`, so the object must stay at its address while the receiver can call
// them.
FileFetch::FileFetch(PhoneRuntime& runtime, ServiceSession& session, std::string folder)
    : runtime_(runtime), session_(session), receiver_(std::move(folder)) {
  receiver_.onOffer = [this](const FileOffer& offer) {
    progress_.emplace(*runtime_.queue(), cleanReceivedName(offer.name), printError);
  };
  receiver_.onProgress = [this](const FileOffer& offer, int64_t received) {
    restartLimit();
    if (progress_)
      progress_->update(received, offer.size);
  };
  receiver_.onSaved = [this](const ReceivedFile& file) {
    if (done_)
      return;
    done_ = true;
    if (limit_)
      limit_->cancel();
    if (progress_)
      progress_->finish();
    printLine("saved: " + file.path);
    printLine("size: " + std::to_string(file.size));
    printLine("sha256: " + file.sha256);
    // A size that differs from the offer is reported, but the file still counts as saved and the
    // status stays 0.
    if (file.size != file.offer.size)
      printError("the host announced " + std::to_string(file.offer.size) + " bytes and sent " +
                 std::to_string(file.size));
    session_.finish(0);
  };
  receiver_.onFailed = [this](const FileOffer&, const std::string& error) {
    if (done_)
      return;
    done_ = true;
    session_.fail(error);
  };
}

FileFetch::~FileFetch() {
  // The pending timer's callback uses `this` and must not run after destruction.
  if (limit_)
    limit_->cancel();
}

void FileFetch::waitForFile() {
  waiting_ = true;
  restartLimit();
}

// Moves the deadline forward by replacing the timer: armed at 0 s and restarted by data at 20 s,
// it fires at 50 s instead of 30 s. Before waitForFile() it does nothing.
void FileFetch::restartLimit() {
  if (!waiting_ || done_)
    return;
  if (limit_)
    limit_->cancel();
  limit_ = runtime_.after(kFetchIdleLimit, [this] {
    if (done_)
      return;
    done_ = true;
    session_.fail("the host sent nothing for " + std::to_string(int(kFetchIdleLimit)) +
                  " seconds; giving up");
  });
}

bool FileFetch::handle(MessageType type, const Bytes& payload) {
  if (done_)
    return false;
  if (receiver_.handle(type, payload)) {
    restartLimit();
    return true;
  }
  if (type != MessageType::notice)
    return false;
  auto notice = decodeRecord<Notice>(payload);
  if (!notice)
    return true;
  std::string text = "notice " + std::string(enumName(notice->kind)) + ": " + notice->message;
  // The host answers a request it cannot serve with an info notice; other kinds are about other
  // things (the screen, permissions).
  if (notice->kind != NoticeKind::info) {
    printError(text);
    return true;
  }
  // The command's own handler comes before the check for open transfers, so it can claim an info
  // notice even while a file is arriving.
  if (onNotice && onNotice(*notice)) {
    restartLimit();
    return true;
  }
  // A notice while a file is on its way does not stop it (the host tells of other things too).
  if (receiver_.openTransfers() > 0) {
    printError(text);
    return true;
  }
  done_ = true;
  session_.fail("the host answered: " + notice->message);
  return true;
}

int withFileFetch(const CliOptions& options,
                  const std::function<int(PhoneRuntime&, ServiceSession&, FileFetch&)>& command) {
  auto folder = outputFolder(options.outDir);
  if (!folder) {
    printError(folder.error());
    return 1;
  }
  return withServiceSession(options, [&](PhoneRuntime& runtime, ServiceSession& session) {
    FileFetch fetch(runtime, session, folder.value());
    return command(runtime, session, fetch);
  });
}

}  // namespace tavlio
