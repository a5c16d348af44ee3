// tavlio-phone send-file HOST PORT FILE... [--name NAME]
#include <optional>

#include "phone/file_sender.h"
#include "phone/phone_command.h"
#include "phone/service_session.h"
#include "phone/transfer_progress.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Seconds to wait for the host's notice after a file's fileEnd.
constexpr double kNoticeWait = 30;

// The path is kept as the user gave it for error text, since the name offered to the host can
// differ.
struct Outgoing {
  std::string path;
  std::shared_ptr<FileSender> sender;
};

int runSendFile(const CliOptions& options) {
  if (options.arguments.empty()) {
    printError("send-file needs at least one FILE (see tavlio-phone send-file --help)");
    return 2;
  }
  if (!options.name.empty() && options.arguments.size() > 1) {
    printError("--name renames a single file; give one FILE with it");
    return 2;
  }
  // Every file is opened before connecting, so a wrong path costs no session.
  ServiceSession* live = nullptr;
  std::vector<Outgoing> files;
  // The senders are made before any session exists, so they reach it through live, which is set
  // once the session is there. Until then a message is dropped and its written callback is not
  // called.
  auto send = [&live](MessageType type, ByteView payload, std::function<void()> written) {
    if (live)
      live->client().send(type, payload, std::move(written));
  };
  for (const auto& path : options.arguments) {
    auto sender = FileSender::open(path, options.name, send);
    if (!sender) {
      printError(sender.error());
      return 1;
    }
    files.push_back({path, sender.value()});
  }
  // --name is the offered file name here, not the name of a new identity.
  CliOptions runtimeOptions = options;
  runtimeOptions.name.clear();
  return withServiceSession(runtimeOptions, [&](PhoneRuntime& rt, ServiceSession& session) {
    live = &session;

    // Index of the file being sent or awaiting its answer. It advances only when that answer
    // arrives, so the files go strictly one after another.
    size_t next = 0;
    bool allSaved = true;
    // True from the moment a file is fully sent until the host answers; it ties a notice to the
    // file at next.
    bool awaitingNotice = false;
    std::optional<TransferProgress> progress;
    WorkHandle noticeWait;
    // A named std::function, because the notice handler calls it again for each following file.
    std::function<void()> sendNext = [&] {
      if (next >= files.size()) {
        session.finish(allSaved ? 0 : 1);
        return;
      }
      FileSender& sender = *files[next].sender;
      // emplace destroys the previous file's progress before it builds the new one, so one at most
      // is active.
      progress.emplace(*rt.queue(), sender.name(), printError);
      sender.onProgress = [&](int64_t sent, int64_t size) { progress->update(sent, size); };
      // A failing sender ends the whole run with status 1, and the files after it are not tried.
      sender.onFailed = [&](const std::string& error) { session.fail(error); };
      sender.onDone = [&](const FileSender::Done& done) {
        progress->finish();
        printLine("sent: " + done.name + " (" + std::to_string(done.size) + " bytes, sha256 " +
                  done.sha256 + ")");
        awaitingNotice = true;
        noticeWait = rt.after(kNoticeWait, [&] {
          // next still points at this file here, because it moves only after the answer has
          // cancelled this timer.
          session.fail("the host did not confirm " + files[next].path + " within " +
                       std::to_string(int(kNoticeWait)) + " seconds");
        });
      };
      sender.start();
    };
    session.onAuthorized = [&](const Authorized&) { sendNext(); };
    session.onMessage = [&](MessageType type, const Bytes& payload) {
      if (type != MessageType::notice)
        return;
      auto notice = decodeRecord<Notice>(payload);
      if (!notice)
        return;
      std::string text = "notice " + std::string(enumName(notice->kind)) + ": " + notice->message;
      // The host's answer to a file is fileSaved or info; the rest is about other things (the
      // screen, permissions) and goes to stderr.
      bool answer = notice->kind == NoticeKind::fileSaved || notice->kind == NoticeKind::info;
      // The kind alone is not enough: a fileSaved that arrives while no file awaits an answer also
      // goes to stderr and changes nothing.
      if (!awaitingNotice || !answer) {
        printError(text);
        return;
      }
      printLine(text);
      awaitingNotice = false;
      if (noticeWait)
        noticeWait->cancel();
      // An info answer settles the file without counting it as saved. The remaining files are
      // still sent, but the final status becomes 1.
      if (notice->kind != NoticeKind::fileSaved)
        allSaved = false;
      // With two files, the first answer moves next to 1 and starts the second file; the second
      // moves it to 2, and sendNext() then finishes the session.
      ++next;
      sendNext();
    };
    return session.run();
  });
}

PhoneCommand::Registration registration({
    "send-file",
    "send-file HOST PORT FILE... [--name NAME]",
    "send files to the host's Downloads folder",
    "Sends each FILE in turn (fileOffer, chunks of 256 KiB, each after the last one was\n"
    "written, fileEnd), waits for the host's notice and prints it, e.g. \"notice fileSaved:\n"
    "Saved photo.jpg to Downloads on your Mac.\". The host saves into ~/Downloads/From <this\n"
    "phone's name>/. Prints \"sent: NAME (N bytes, sha256 HEX)\" per file; progress of long\n"
    "transfers goes to stderr. Exits 1 unless every file was saved.\n"
    "  --name NAME   offer the (single) file under this name instead of its own\n",
    runSendFile,
});

}  // namespace
}  // namespace tavlio
