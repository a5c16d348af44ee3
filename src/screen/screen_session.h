// ScreenSession: the session server's screen component. It decides which display the phone
// sees (a display shaped to the phone, or the main display), arranges windows and displays for
// the screen mode, starts the streamer with retries, tells the phone what it gets, and puts
// everything back when the session ends. When the capture is lost while streaming (the display
// connection broke, the captured output changed), the same stream is started again, with the
// same retries, as long as the session lasts.
// Threading: the ScreenComponent calls come on the server queue; the start sequence, the mode
// arrangement and the shaped display live on the main queue; streamer work on its own queues.
// Create with ScreenSession::create; attach() the session output once the server exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/defaults_store.h"
#include "platform/displays.h"
#include "platform/host_platform.h"
#include "platform/window_arranger.h"
#include "screen/display_math.h"
#include "screen/screen_streamer.h"
#include "screen/task_chain.h"
#include "screen/virtual_display_manager.h"
#include "session/components.h"

namespace tavlio {

// What other components do for the screen modes. Every hook is optional. All run on the main
// queue except targetInput (server queue) and previewFrame (capture queue).
struct ScreenPeers {
  std::function<void(uint32_t displayID)> startPointerSharing;
  std::function<void()> stopPointerSharing;
  // Windows of apps opened from the phone follow it to the display.
  std::function<void(uint32_t displayID)> installActivationObservers;
  std::function<void()> removeActivationObservers;
  std::function<void()> closePreview;
  std::function<void(PixelBufferRef)> previewFrame;
  // Silences (true) or restores (false) the computer's own sound output.
  std::function<void(bool muted)> setOutputMuted;
  // Points input injection at the display and moves the pointer to the centre of `bounds`.
  std::function<void(uint32_t displayID, Rect bounds)> targetInput;
};

struct ScreenSessionServices {
  std::shared_ptr<SerialQueue> serverQueue;   // "kestrow.net"
  std::shared_ptr<SerialQueue> mainQueue;     // the main thread
  std::shared_ptr<SerialQueue> captureQueue;  // "kestrow.capture"
  std::shared_ptr<SerialQueue> audioQueue;    // "kestrow.audio"
  std::shared_ptr<ScreenCaptureService> capture;
  std::shared_ptr<VideoEncoderFactory> encoders;
  std::shared_ptr<AudioCaptureFactory> audio;  // may be null
  std::shared_ptr<ImageEncoder> images;        // may be null
  std::shared_ptr<Displays> displays;
  std::shared_ptr<WindowArranger> arranger;  // may be null: no arrangement
  std::shared_ptr<DefaultsStore> defaults;   // may be null: defaults apply
  std::shared_ptr<HostPlatform> host;        // may be null: capture assumed permitted
  ScreenPeers peers;
};

class ScreenSession : public ScreenComponent, public std::enable_shared_from_this<ScreenSession> {
 public:
  static constexpr int kStartAttempts = 15;
  static constexpr double kStartRetryDelay = 0.15;

  // Null when a required service (the queues, capture, encoders, displays) is missing: the
  // host then runs without a screen component.
  static std::shared_ptr<ScreenSession> create(ScreenSessionServices services);
  ~ScreenSession() override;

  // The session server's output; call once, after the server exists.
  void attach(std::shared_ptr<SessionOutput> output);

  // ScreenComponent (server queue)
  void applyConfig(const SessionConfig& config, bool isRemote) override;
  void requestKeyframe() override;
  void stopStreamer(std::function<void()> done) override;
  void endOfSession(std::function<void()> done) override;
  std::optional<ScreenMode> appliedMode() override;
  void clearConfig() override;

  // The shaped display in use, if any (read from any thread).
  std::optional<uint32_t> shapedDisplayID() const;
  // The newest captured frame as PNG (screenshots).
  std::optional<Bytes> pngSnapshot() { return streamer_->pngSnapshot(); }
  ScreenStreamer& streamer() { return *streamer_; }

 private:
  explicit ScreenSession(ScreenSessionServices services);
  void installStreamerHooks();
  std::shared_ptr<SessionOutput> output() const;
  void sendRecord(MessageType type, Bytes payload);
  void sendNotice(NoticeKind kind, const char* message);

  // main queue (start_sequence.cc)
  struct Plan {
    SessionConfig config;  // adjusted for the transport
    int width = 0;         // shaped display, points
    int height = 0;
    int frameRate = 0;
    bool silence = true;
  };
  void runStartSequence(Plan plan, std::function<void()> done);
  void startShapedStream(const Plan& plan, uint32_t displayID, std::function<void()> done);
  void startMainDisplayStream(const Plan& plan, std::function<void()> done);
  // Captures `displayID` at `pixels` and tells the phone its size in points.
  void startStream(const Plan& plan,
                   uint32_t displayID,
                   PixelSize pixels,
                   Size points,
                   bool shaped,
                   std::function<void()> done);
  void startWithRetries(StreamSettings settings,
                        StreamInfo info,
                        int attempt,
                        std::function<void()> done);
  void applyScreenMode(ScreenMode mode, uint32_t displayID);
  void leaveArrangement();
  void tearDownDisplays();
  void setAppliedMode(std::optional<ScreenMode> mode);
  void setShapedDisplay(std::optional<uint32_t> displayID);
  void muteForPhone(const Plan& plan);
  void restartAfterCaptureLoss(uint64_t startGeneration, std::function<void()> done);

  ScreenSessionServices services_;
  std::shared_ptr<ScreenStreamer> streamer_;
  std::shared_ptr<VirtualDisplayManager> virtualDisplay_;
  TaskChain streamTasks_;

  mutable std::mutex lock_;  // guards the fields below, written as noted
  std::shared_ptr<SessionOutput> output_;
  std::optional<SessionConfig> currentConfig_;  // server queue
  std::optional<uint32_t> shapedDisplayID_;     // main queue
  std::optional<ScreenMode> appliedMode_;       // main queue

  bool observersInstalled_ = false;  // main queue
  // The last stream that started, for a restart when its capture is lost (main queue), and
  // how many streams have started (read by the capture-loss hook on the capture queue).
  struct Started {
    StreamSettings settings;
    StreamInfo info;
  };
  std::optional<Started> lastStarted_;
  std::atomic<uint64_t> startGeneration_{0};
};

}  // namespace tavlio
