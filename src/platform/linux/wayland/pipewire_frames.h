// PipeWireFrames: the pictures of one PipeWire video node as BGRx, through GStreamer
// (pipewiresrc into an appsink; the only GStreamer file of the Wayland screen). The source
// repeats its last picture now and then (keepalive) so that the stream stays live on a still
// screen; a picture equal to the one before is not passed on, so a still screen yields nothing.
// The requested size, when set, is what the node is asked for (a virtual monitor takes it).
// Threading: callbacks come on GStreamer's streaming thread; the object is made and destroyed
// on one thread (destroying it stops the pipeline and waits for the callbacks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace tavlio {

// Whether `picture` differs from `kept` (same size, `bytes` long); when it does, `kept` becomes
// a copy of it. `kept` of another size counts as different.
bool takeIfChanged(std::string& kept, const uint8_t* picture, size_t bytes);

class PipeWireFrames {
 public:
  // A changed picture: BGRx rows `stride` bytes apart.
  using FrameHandler = std::function<void(const uint8_t* bgrx, int stride, int width, int height)>;
  using ErrorHandler = std::function<void(const std::string& message)>;

  struct Options {
    uint32_t nodeId = 0;
    int width = 0;  // 0: the node's own size
    int height = 0;
    int keepaliveMilliseconds = 500;
    // False: the pictures are taken from the node and dropped unread (a consumer that only
    // keeps the node streaming); no handler is called.
    bool deliver = true;
  };

  static Result<std::unique_ptr<PipeWireFrames>, std::string> start(const Options& options,
                                                                    FrameHandler onFrame,
                                                                    ErrorHandler onError);
  ~PipeWireFrames();

  struct Pipeline;

 private:
  explicit PipeWireFrames(std::unique_ptr<Pipeline> pipeline);
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace tavlio
