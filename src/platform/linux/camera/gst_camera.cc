/*
 * Finds cameras with GStreamer's device monitor and runs one capture pipeline for each opened
 * camera. access() and defaultDevice() list the devices afresh and apply the same choice; open()
 * lists them again to find the device by its id, builds the pipeline and brings it to READY. Once
 * started, a streaming thread copies each picture into a one-frame slot, and a task on the
 * caller's queue hands the newest one to onFrame. Errors reach the capture through the bus's sync
 * handler, so no main loop is needed.
 */
#include "platform/linux/camera/gst_camera.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/linux/camera/camera_choice.h"

namespace tavlio {

namespace {

constexpr const char* kTestSourceId = "pipeline";
constexpr GstClockTime kStartTimeout = 5 * GST_SECOND;

// The static local makes initialisation run once even with concurrent callers, and a failure is
// remembered for the life of the process.
bool initGstreamer() {
  static const bool ok = [] { return gst_init_check(nullptr, nullptr, nullptr) == TRUE; }();
  return ok;
}

template <typename T>
struct Unref {
  void operator()(T* p) const { gst_object_unref(p); }
};
template <typename T>
using GstPtr = std::unique_ptr<T, Unref<T>>;

std::string stringProperty(const GstStructure* s, const char* name) {
  const char* v = s ? gst_structure_get_string(s, name) : nullptr;
  return v ? v : "";
}

// The default size of a capability set: its first picture structure, fixated.
void defaultSize(GstCaps* caps, int& width, int& height, bool& deliversVideo) {
  width = height = 0;
  deliversVideo = false;
  // ANY and empty capabilities name no picture format, so they report 0x0 and no video.
  if (!caps || gst_caps_is_any(caps) || gst_caps_is_empty(caps))
    return;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    const char* name = gst_structure_get_name(s);
    if (std::strcmp(name, "video/x-raw") != 0 && std::strcmp(name, "image/jpeg") != 0)
      continue;
    deliversVideo = true;
    GstStructure* fixed = gst_structure_copy(s);
    // Nearest to G_MAXINT means the largest value on offer: a width range of 320 to 1920 becomes
    // 1920. A structure without the field leaves the size at 0.
    gst_structure_fixate_field_nearest_int(fixed, "width", G_MAXINT);
    gst_structure_fixate_field_nearest_int(fixed, "height", G_MAXINT);
    gst_structure_get_int(fixed, "width", &width);
    gst_structure_get_int(fixed, "height", &height);
    gst_structure_free(fixed);
    return;
  }
}

// Keeps the device object beside its description, because open() needs the object to create the
// source element.
struct MonitoredCamera {
  CameraListing listing;
  GstPtr<GstDevice> device;
};

std::vector<MonitoredCamera> listCameras() {
  std::vector<MonitoredCamera> out;
  GstPtr<GstDeviceMonitor> monitor(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  if (!gst_device_monitor_start(monitor.get()))
    return out;
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  // The returned list holds its own references, so the devices stay valid after the monitor stops.
  gst_device_monitor_stop(monitor.get());
  for (GList* l = devices; l; l = l->next) {
    auto* device = GST_DEVICE(l->data);
    MonitoredCamera c;
    c.device.reset(device);  // takes the list's reference
    gchar* name = gst_device_get_display_name(device);
    c.listing.name = name ? name : "";
    g_free(name);
    gchar* klass = gst_device_get_device_class(device);
    c.listing.deviceClass = klass ? klass : "";
    g_free(klass);
    const std::string type = G_OBJECT_TYPE_NAME(device);
    // The backend is told from the GObject type name, which avoids linking against either plugin.
    // A type that matches neither name becomes "other".
    c.listing.backend = type.find("V4l2") != std::string::npos       ? CameraBackend::v4l2
                        : type.find("PipeWire") != std::string::npos ? CameraBackend::pipewire
                                                                     : CameraBackend::other;
    GstStructure* props = gst_device_get_properties(device);
    c.listing.path = stringProperty(props, "api.v4l2.path");
    if (c.listing.path.empty())
      c.listing.path = stringProperty(props, "device.path");
    if (props)
      gst_structure_free(props);
    GstCaps* caps = gst_device_get_caps(device);
    defaultSize(caps, c.listing.width, c.listing.height, c.listing.deliversVideo);
    if (caps)
      gst_caps_unref(caps);
    out.push_back(std::move(c));
  }
  // Frees the list nodes only; the device references now belong to the entries in out.
  g_list_free(devices);
  return out;
}

// defaultDevice() hands this id out and open() recomputes it to find the device, so both must
// build it alike. A V4L2 camera gives "v4l2:/dev/video0"; others go by display name, and among
// equal names open() takes the first.
std::string idOf(const CameraListing& l) {
  return l.backend == CameraBackend::v4l2 && !l.path.empty() ? "v4l2:" + l.path : "dev:" + l.name;
}

// The test pipeline's source as a bin with one source pad.
GstElement* testSource(const std::string& description) {
  GError* error = nullptr;
  // TRUE exposes the unlinked pad of the description as a ghost pad, which lets the bin be linked
  // like a single source element.
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (error)
    g_error_free(error);
  return bin;
}

PipelineErrorKind errorKind(GError* error) {
  // Error codes are only unique within their domain, so the domain has to be checked before the
  // code is compared.
  if (error->domain != GST_RESOURCE_ERROR)
    return PipelineErrorKind::other;
  if (error->code == GST_RESOURCE_ERROR_NOT_FOUND)
    return PipelineErrorKind::resourceNotFound;
  if (error->code == GST_RESOURCE_ERROR_READ)
    return PipelineErrorKind::resourceRead;
  return PipelineErrorKind::resourceOther;
}

// Owns the pipeline reference passed in. The GStreamer callbacks hold a bare pointer to this
// object, so the pipeline must reach NULL before the object goes; the destructor sees to that.
// Call connect() before startRunning(). Queued frame tasks hold Shared instead and may outlive the
// capture.
class GstCameraCapture : public CameraCapture {
 public:
  GstCameraCapture(GstElement* pipeline,
                   std::string nodePath,
                   std::shared_ptr<SerialQueue> queue,
                   std::function<void(const CameraFrame&)> onFrame)
      : pipeline_(pipeline), nodePath_(std::move(nodePath)), shared_(std::make_shared<Shared>()) {
    shared_->queue = std::move(queue);
    shared_->onFrame = std::move(onFrame);
  }

  ~GstCameraCapture() override {
    stopRunning();
    gst_element_set_state(pipeline_, GST_STATE_NULL);  // also when it never ran (READY)
    gst_object_unref(pipeline_);
  }

  void connect(GstElement* sink) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &GstCameraCapture::newSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline_));
    gst_bus_set_sync_handler(bus.get(), &GstCameraCapture::busMessage, this, nullptr);
  }

  bool startRunning() override {
    // Set before the state change, because busMessage() ignores errors while it is false and a
    // device may fail during the start. stopRunning() also needs it true to do its work.
    running_ = true;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      stopRunning();
      return false;
    }
    GstState state = GST_STATE_NULL;
    // Only an outright failure counts. A live source answers NO_PREROLL, and a device still
    // starting after 5 seconds gives ASYNC; both are taken as started.
    if (gst_element_get_state(pipeline_, &state, nullptr, kStartTimeout) ==
        GST_STATE_CHANGE_FAILURE) {
      stopRunning();
      return false;
    }
    return true;
  }

  void stopRunning() override {
    if (!running_.exchange(false))
      return;
    // Waits for the streaming threads: no callback runs after this.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // Taken only after the pipeline has stopped: a streaming thread may be waiting for this lock
    // in post(), and holding it during the state change would deadlock. stopped is not cleared
    // again, so a capture delivers frames for one run only.
    std::lock_guard guard(shared_->lock);
    shared_->stopped = true;
    shared_->newest.reset();
  }

 private:
  // What the streaming thread and the frame queue share.
  struct Shared {
    // Guards newest and stopped. queue and onFrame are set in the constructor and not changed
    // afterwards, so they are read without relying on it.
    std::mutex lock;
    std::shared_ptr<SerialQueue> queue;
    std::function<void(const CameraFrame&)> onFrame;
    std::optional<CameraFrame> newest;  // waits on the frame queue; a newer one replaces it
    bool stopped = false;
  };

  // Runs on a streaming thread. It returns OK even when a picture can't be used, so one bad sample
  // is skipped and the pipeline keeps flowing.
  static GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    auto* self = static_cast<GstCameraCapture*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
      return GST_FLOW_OK;
    PixelBufferRef picture = copyPicture(sample);
    gst_sample_unref(sample);
    if (picture)
      self->post(std::move(picture));
    return GST_FLOW_OK;
  }

  // Copies the pixels so that the sample, and the source's buffer with it, can be released at
  // once. Returns null for missing caps or buffer, a format other than NV12, or a failed map.
  static PixelBufferRef copyPicture(GstSample* sample) {
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_NV12)
      return nullptr;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
      return nullptr;
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    auto picture = PixelBuffer::makeNV12(width, height);
    for (int plane = 0; plane < 2; ++plane) {
      const auto* from = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
      const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
      uint8_t* to = plane == 0 ? picture->y() : picture->uv();
      // NV12 has half as many chroma rows, rounded up: 1080 rows of Y go with 540 of UV. A UV row
      // is as many bytes wide as a Y row, since each two-byte pair covers two pixels.
      const int rows = plane == 0 ? height : (height + 1) / 2;
      const size_t rowBytes = size_t(std::min(width, picture->width()));
      // Rows are copied one by one because the two strides may differ; the bounds keep the copy
      // inside the destination picture.
      for (int r = 0; r < rows && r < (plane == 0 ? picture->height() : picture->height() / 2); ++r)
        std::memcpy(to + size_t(r) * size_t(picture->yStride()),
                    from + size_t(r) * size_t(fromStride), rowBytes);
    }
    gst_video_frame_unmap(&frame);
    return picture;
  }

  void post(PixelBufferRef picture) {
    std::shared_ptr<Shared> shared = shared_;
    std::lock_guard guard(shared->lock);
    if (shared->stopped)
      return;
    // Must be read before newest is overwritten. A full slot means a task is already queued and
    // will take whatever is there: if B and C arrive before the task for A runs, onFrame gets only
    // C. A slow consumer thus loses frames instead of building up a backlog.
    const bool waiting = shared->newest.has_value();
    shared->newest = CameraFrame{std::move(picture), shared->queue->now()};
    if (waiting)
      return;
    // Capturing shared by value keeps the state alive if the capture is destroyed first. onFrame
    // is called after the lock is released, so a long callback does not hold up the streaming
    // thread.
    shared->queue->async([shared] {
      std::optional<CameraFrame> frame;
      {
        std::lock_guard guard(shared->lock);
        if (shared->stopped)
          return;
        frame = std::move(shared->newest);
        shared->newest.reset();
      }
      if (frame)
        shared->onFrame(*frame);
    });
  }

  // Runs on whichever thread posts the message, often a streaming thread. The callbacks must
  // therefore not stop the capture directly, since going to NULL waits for that same thread.
  static GstBusSyncReply busMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstCameraCapture*>(data);
    // One failure often posts several errors; the exchange lets only the first through for the
    // life of the capture.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && self->running_ &&
        !self->reported_.exchange(true)) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      struct stat st;
      // Without a known node path the node counts as present, so a read error is then reported as
      // a runtime error.
      const bool nodeExists = self->nodePath_.empty() || ::stat(self->nodePath_.c_str(), &st) == 0;
      const CameraFault fault =
          cameraFaultFor(error ? errorKind(error) : PipelineErrorKind::other, nodeExists);
      if (error)
        g_error_free(error);
      auto& callback =
          fault == CameraFault::disconnected ? self->onDisconnected : self->onRuntimeError;
      if (callback)
        callback();
    }
    // A sync handler that answers DROP has to release the message itself.
    gst_message_unref(message);
    return GST_BUS_DROP;
  }

  GstElement* pipeline_;
  std::string nodePath_;
  std::shared_ptr<Shared> shared_;
  // Atomic because busMessage() reads it on GStreamer's threads while start and stop change it.
  std::atomic<bool> running_{false};
  std::atomic<bool> reported_{false};
};

}  // namespace

GstCameraService::GstCameraService(GstCameraOptions options) : options_(std::move(options)) {}

GstCameraService::~GstCameraService() = default;

CameraAccess GstCameraService::access() {
  if (!options_.sourcePipeline.empty() || !initGstreamer())
    return CameraAccess::authorized;
  std::vector<MonitoredCamera> cameras = listCameras();
  std::vector<CameraListing> listings;
  for (auto& c : cameras)
    listings.push_back(c.listing);
  std::optional<size_t> chosen = chooseDefaultCamera(listings);
  // With no camera, or none with a known node, there is nothing to test, so access is not reported
  // as denied.
  if (!chosen || listings[*chosen].path.empty())
    return CameraAccess::authorized;
  const std::string& path = listings[*chosen].path;
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // errno is saved at once, before close() or another call can change it.
  const int error = fd < 0 ? errno : 0;
  if (fd >= 0)
    ::close(fd);
  CameraAccess access = cameraAccessFor(error);
  std::lock_guard guard(lock_);
  // A successful open clears the path, so accessNote() goes back to an empty string.
  deniedPath_ = access == CameraAccess::denied ? path : std::string();
  return access;
}

std::string GstCameraService::accessNote() {
  std::lock_guard guard(lock_);
  return deniedPath_.empty() ? std::string() : cameraDeniedNote(deniedPath_);
}

std::optional<CameraDevice> GstCameraService::defaultDevice() {
  if (!initGstreamer())
    return std::nullopt;
  if (!options_.sourcePipeline.empty()) {
    GstElement* source = testSource(options_.sourcePipeline);
    if (!source)
      return std::nullopt;
    // A new element has a floating reference; sinking it makes it ours, so the unref below
    // destroys the bin.
    gst_object_ref_sink(source);
    CameraDevice device{kTestSourceId, "Test pipeline", 0, 0};
    GstPtr<GstPad> pad(gst_element_get_static_pad(source, "src"));
    if (pad) {
      GstCaps* caps = gst_pad_query_caps(pad.get(), nullptr);
      bool delivers = false;
      defaultSize(caps, device.width, device.height, delivers);
      if (caps)
        gst_caps_unref(caps);
    }
    gst_object_unref(source);
    return device;
  }
  std::vector<MonitoredCamera> cameras = listCameras();
  std::vector<CameraListing> listings;
  for (auto& c : cameras)
    listings.push_back(c.listing);
  std::optional<size_t> chosen = chooseDefaultCamera(listings);
  if (!chosen)
    return std::nullopt;
  const CameraListing& l = listings[*chosen];
  return CameraDevice{idOf(l), l.name, l.width, l.height};
}

Result<std::unique_ptr<CameraCapture>, CameraOpenError> GstCameraService::open(
    const CameraDevice& device,
    int width,
    int height,
    std::shared_ptr<SerialQueue> frameQueue,
    std::function<void(const CameraFrame&)> onFrame) {
  if (!initGstreamer())
    return unexpected(CameraOpenError::deviceUnavailable);
  GstElement* source = nullptr;
  std::string nodePath;
  if (device.id == kTestSourceId && !options_.sourcePipeline.empty()) {
    source = testSource(options_.sourcePipeline);
  } else {
    // The id is only a string, so the devices are listed again. One unplugged since
    // defaultDevice() matches nothing and ends as deviceUnavailable.
    for (auto& c : listCameras()) {
      if (idOf(c.listing) != device.id)
        continue;
      source = gst_device_create_element(c.device.get(), nullptr);
      nodePath = c.listing.path;
      break;
    }
  }
  if (!source)
    return unexpected(CameraOpenError::deviceUnavailable);

  GstElement* pipeline = gst_pipeline_new("kestrow-camera");
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* scale = gst_element_factory_make("videoscale", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // The pipeline takes over the source here, so the error paths below free it by releasing the
  // pipeline.
  gst_bin_add(GST_BIN(pipeline), source);
  for (GstElement* e : {convert, scale, filter, sink}) {
    if (!e) {
      // These elements are not in the pipeline yet, so each one that was created has to be sunk
      // and released by hand.
      for (GstElement* other : {convert, scale, filter, sink})
        if (other)
          gst_object_unref(gst_object_ref_sink(other));
      gst_object_unref(pipeline);
      return unexpected(CameraOpenError::outputRejected);
    }
  }
  gst_bin_add_many(GST_BIN(pipeline), convert, scale, filter, sink, nullptr);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width",
                                      G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // sync=FALSE hands pictures over as they arrive instead of waiting for their clock time.
  g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "emit-signals", FALSE,
               nullptr);
  if (!gst_element_link_many(source, convert, scale, filter, sink, nullptr)) {
    gst_object_unref(pipeline);
    return unexpected(CameraOpenError::outputRejected);
  }
  // Opening the device happens on the way to READY: a node that is taken or gone fails here.
  if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    // An element must be back in NULL before its last reference is dropped, even after a failed
    // state change.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return unexpected(CameraOpenError::deviceUnavailable);
  }
  // From here the capture owns the pipeline, and its destructor does the shutdown.
  auto capture = std::make_unique<GstCameraCapture>(pipeline, nodePath, std::move(frameQueue),
                                                    std::move(onFrame));
  capture->connect(sink);
  return std::unique_ptr<CameraCapture>(std::move(capture));
}

}  // namespace tavlio
