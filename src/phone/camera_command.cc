// tavlio-phone camera HOST PORT [--seconds N] [--record FILE.h264] [--photo FILE.jpg]
#include <cstdio>

#include "phone/file_receiver.h"
#include "phone/h264_annexb.h"
#include "phone/phone_command.h"
#include "phone/service_session.h"
#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// Gives the part before the last slash: "a/b.jpg" gives "a", "b.jpg" gives "." and "/b.jpg" gives
// "/", where plain cutting would leave an empty string.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string statusLine(const CameraStatus& status) {
  std::string line = "camera: " + std::string(enumName(status.state));
  if (status.message)
    line += ": " + *status.message;
  return line;
}

// After the argument check the work is done in callbacks: authorization starts the camera and the
// end timer, messages are counted and recorded, and finish() closes things down. The callbacks
// capture the lambda's locals by reference, so those must stay in place until session.run()
// returns.
int runCamera(const CliOptions& options) {
  if (!options.arguments.empty()) {
    printError("camera takes no arguments after HOST PORT (see tavlio-phone camera --help)");
    return 2;
  }
  const bool wantPhoto = !options.photoPath.empty();
  return withServiceSession(options, [&](PhoneRuntime& rt, ServiceSession& session) {
    AnnexBRecorder recorder;
    if (!options.recordPath.empty()) {
      if (auto opened = recorder.open(options.recordPath); !opened) {
        printError(opened.error());
        return 1;
      }
    }
    // The photo is received into the folder it will end up in, so the later rename stays within
    // one folder; rename() cannot move a file to another file system.
    FileReceiver photos(folderOf(options.photoPath));
    bool live = false, photoAsked = false, photoSaved = false, ended = false;
    double liveAt = 0;
    int frames = 0, keyframes = 0, motions = 0, formats = 0;
    WorkHandle end;

    // The common way out for the timer, a failed photo and a bad camera state. The first call wins
    // and later ones do nothing, so the totals are printed once and the first status counts.
    auto finish = [&](int status) {
      if (ended)
        return;
      ended = true;
      if (end)
        end->cancel();
      session.client().send(MessageType::cameraStop, {});
      if (!options.recordPath.empty())
        (void)recorder.close();
      printLine("frames: " + std::to_string(frames) + " (keyframes: " + std::to_string(keyframes) +
                ")");
      printLine("motion events: " + std::to_string(motions));
      // Only a run that went well so far is turned into a failure by a missing photo; after an
      // earlier error the status is 1 already and this message would add nothing.
      if (status == 0 && wantPhoto && !photoSaved) {
        printError("no photo arrived");
        status = 1;
      }
      session.finish(status);
    };

    photos.onSaved = [&](const ReceivedFile& file) {
      // The receiver chose its own file name, so the file is moved to the name the user asked for.
      // On Linux rename() replaces a file that already has that name.
      if (std::rename(file.path.c_str(), options.photoPath.c_str()) != 0) {
        printError("the photo could not be moved to " + options.photoPath);
        return finish(1);
      }
      photoSaved = true;
      printLine("photo: " + options.photoPath + " (" + std::to_string(file.size) + " bytes)");
    };
    photos.onFailed = [&](const FileOffer&, const std::string& error) {
      printError("photo: " + error);
      finish(1);
    };

    session.onAuthorized = [&](const Authorized&) {
      session.client().send(MessageType::cameraStart, {});
      // The time runs from authorization, not from the first live state: with --seconds 5 and a
      // camera that is live after 2 s, about 3 s of video remain.
      end = rt.after(options.seconds, [&] { finish(0); });
    };
    session.onMessage = [&](MessageType type, const Bytes& payload) {
      if (ended)
        return;
      switch (type) {
        case MessageType::cameraStatus: {
          auto status = decodeRecord<CameraStatus>(payload);
          if (!status)
            return;
          printLine(statusLine(*status));
          // Only the first live state sets the clock for the motion lines. A repeated live state
          // fits neither branch and changes nothing, while a state other than starting or live
          // ends the run.
          if (status->state == CameraState::live && !live) {
            live = true;
            liveAt = rt.queue()->now();
          } else if (status->state != CameraState::starting && status->state != CameraState::live) {
            finish(1);
          }
          return;
        }
        case MessageType::cameraFormat:
          // The sizes are printed for the first format only, but each format goes to the recorder,
          // since the stream's parameter sets may change on the way.
          if (formats++ == 0) {
            if (auto sets = decodeVideoFormat(payload))
              printLine("format: sps " + std::to_string(sets->sps.size()) + " bytes, pps " +
                        std::to_string(sets->pps.size()) + " bytes");
          }
          if (!options.recordPath.empty())
            recorder.addFormat(payload);
          return;
        case MessageType::cameraFrame: {
          auto frame = decodeVideoFrame(payload);
          // A frame that cannot be decoded is neither counted nor recorded, and it does not
          // trigger the photo request.
          if (!frame)
            return;
          if (frames == 0)
            printLine(std::string("first frame: ") + (frame->keyframe ? "keyframe" : "delta"));
          ++frames;
          // The flag adds 1 for a keyframe and 0 for a delta frame.
          keyframes += frame->keyframe;
          if (!options.recordPath.empty())
            recorder.addFrame(payload);
          // The first decoded frame shows that the camera delivers pictures, so the photo is asked
          // for then, and once only.
          if (wantPhoto && !photoAsked) {
            photoAsked = true;
            session.client().send(MessageType::cameraPhoto, {});
          }
          return;
        }
        case MessageType::cameraMotion: {
          ++motions;
          char line[64];
          std::snprintf(line, sizeof line, "motion: %.2f s", rt.queue()->now() - liveAt);
          printLine(line);
          return;
        }
        case MessageType::notice:
          if (auto notice = decodeRecord<Notice>(payload)) {
            printError("notice " + std::string(enumName(notice->kind)) + ": " + notice->message);
            // The answer to the photo request when there is no picture to take.
            if (photoAsked && !photoSaved && notice->kind == NoticeKind::info)
              finish(1);
          }
          return;
        default:
          // The photo arrives as file messages, which the receiver takes from here; its callbacks
          // above then report the result.
          photos.handle(type, payload);
      }
    };
    return session.run();
  });
}

// runCamera is local to this namespace, so this object, built with the program's other globals, is
// what makes the command reachable by its name.
PhoneCommand::Registration registration({
    "camera",
    "camera HOST PORT [--seconds N] [--record FILE.h264] [--photo FILE.jpg]",
    "watch the host's camera: its states, frames and motion events, and take a photo",
    "Asks for the camera (cameraStart) and prints every state the host reports (\"camera: live\",\n"
    "\"camera: turnedOffOnMac\", \"camera: failed: TEXT\"), the first format and frame, and a\n"
    "line \"motion: T s\" (seconds since live) for each motion event, for --seconds (5 by\n"
    "default); then stops the camera, prints \"frames: N (keyframes: K)\" and \"motion events: "
    "M\"\n"
    "and says goodbye. A state other than starting or live ends it with status 1.\n"
    "  --record FILE   write the camera's video as an Annex-B .h264 file\n"
    "  --photo FILE    once frames arrive, ask for a photo and save the JPEG as FILE\n",
    runCamera,
});

}  // namespace
}  // namespace tavlio
