/*
 * Plays a PipeWire node through a GStreamer pipeline and hands changed pictures to a callback as
 * BGRx pixels. start() links source, optional size filter, converter, format filter and appsink;
 * after that GStreamer calls newSample() and busMessage() with a raw pointer to the Pipeline. That
 * object therefore stays at one heap address and stops the pipeline before its handlers are
 * destroyed.
 */
#include "platform/linux/wayland/pipewire_frames.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

namespace tavlio {

// Comparing sizes first keeps memcmp within both buffers. Row padding counts too, as the caller
// passes stride times height: 5120 by 720 makes 3686400. At the first picture kept is empty, so it
// passes as changed.
bool takeIfChanged(std::string& kept, const uint8_t* picture, size_t bytes) {
  if (kept.size() == bytes && std::memcmp(kept.data(), picture, bytes) == 0)
    return false;
  kept.assign(reinterpret_cast<const char*>(picture), bytes);
  return true;
}

struct PipeWireFrames::Pipeline {
  GstElement* pipeline = nullptr;
  FrameHandler onFrame;
  ErrorHandler onError;
  std::string kept;  // streaming thread only
  bool deliver = true;

  ~Pipeline() {
    if (!pipeline)
      return;
    // Going to NULL waits for the streaming thread, so newSample() is not running when the members
    // are destroyed. Because of that wait, the object must not be destroyed from inside onFrame.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }

  static GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    // The pulled sample is owned here and must be released on each way out.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
      return GST_FLOW_EOS;
    if (!self->deliver) {
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    }
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    // A buffer that cannot be mapped is skipped and the stream goes on.
    if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      const auto* pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
      const int width = GST_VIDEO_FRAME_WIDTH(&frame), height = GST_VIDEO_FRAME_HEIGHT(&frame);
      // The handler may use pixels only until it returns, since the frame is unmapped next. Rows
      // are stride bytes apart, which can exceed width times 4.
      if (takeIfChanged(self->kept, pixels, size_t(stride) * size_t(height)))
        self->onFrame(pixels, stride, width, height);
      gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  // Errors are posted on the bus; a sync handler sees them on the thread that posts.
  static GstBusSyncReply busMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      self->onError(error ? error->message : "the screen stream failed");
      if (error)
        g_error_free(error);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      self->onError("the screen stream ended");
    }
    return GST_BUS_DROP;
  }
};

Result<std::unique_ptr<PipeWireFrames>, std::string> PipeWireFrames::start(const Options& options,
                                                                           FrameHandler onFrame,
                                                                           ErrorHandler onError) {
  if (!gst_init_check(nullptr, nullptr, nullptr))
    return unexpected(std::string("GStreamer cannot start"));
  GstElement* source = gst_element_factory_make("pipewiresrc", nullptr);
  if (!source)
    return unexpected(std::string("GStreamer has no PipeWire source (gstreamer1.0-pipewire)"));
  auto pipeline = std::make_unique<Pipeline>();
  pipeline->onFrame = std::move(onFrame);
  pipeline->onError = std::move(onError);
  pipeline->deliver = options.deliver;
  pipeline->pipeline = gst_pipeline_new(nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!convert || !filter || !sink) {
    // Not yet in a bin, the elements have no other owner and are released by hand; from
    // gst_bin_add_many() on, releasing the pipeline frees them.
    for (GstElement* e : {source, convert, filter, sink})
      if (e)
        gst_object_unref(e);
    return unexpected(std::string("GStreamer lacks videoconvert or appsink"));
  }
  const std::string node = std::to_string(options.nodeId);
  // keepalive-time makes the source repeat its last buffer while the node is quiet;
  // takeIfChanged() filters such repeats out.
  g_object_set(source, "path", node.c_str(), "keepalive-time", options.keepaliveMilliseconds,
               "always-copy", TRUE, "do-timestamp", TRUE, nullptr);
  // The requested size goes up to the node as caps before the conversion.
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
  GstElement* sizeFilter = nullptr;
  if (options.width > 0 && options.height > 0) {
    sizeFilter = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* sized = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, options.width,
                                         "height", G_TYPE_INT, options.height, nullptr);
    g_object_set(sizeFilter, "caps", sized, nullptr);
    gst_caps_unref(sized);
  }
  // BGRx has a single plane, which is why newSample() reads plane 0 only.
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // Frames are passed on at once instead of by their timestamps, and with one slot a slow handler
  // gets the newest picture rather than a backlog.
  g_object_set(sink, "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &Pipeline::newSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, pipeline.get(), nullptr);
  gst_bin_add_many(GST_BIN(pipeline->pipeline), source, convert, filter, sink, nullptr);
  bool linked;
  if (sizeFilter) {
    gst_bin_add(GST_BIN(pipeline->pipeline), sizeFilter);
    linked = gst_element_link_many(source, sizeFilter, convert, filter, sink, nullptr);
  } else {
    linked = gst_element_link_many(source, convert, filter, sink, nullptr);
  }
  if (!linked)
    return unexpected(std::string("the screen pipeline cannot be linked"));
  GstBus* bus = gst_element_get_bus(pipeline->pipeline);
  // Installed before PLAYING so that startup errors are caught; onError may thus run before
  // start() returns.
  gst_bus_set_sync_handler(bus, &Pipeline::busMessage, pipeline.get(), nullptr);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return unexpected(std::string("the PipeWire stream cannot start"));
  return std::unique_ptr<PipeWireFrames>(new PipeWireFrames(std::move(pipeline)));
}

PipeWireFrames::PipeWireFrames(std::unique_ptr<Pipeline> pipeline)
    : pipeline_(std::move(pipeline)) {}

// Defaulted here because deleting Pipeline needs its full definition.
PipeWireFrames::~PipeWireFrames() = default;

}  // namespace tavlio
