/*
 * Carries WebRTC data channels over GStreamer's webrtcbin, one pipeline for each peer connection.
 * The factory checks that the element exists, builds the pipeline, applies the ICE settings and
 * hands it to a GstPeer, which creates or receives GstChannels. Calls go straight from the
 * caller's queue to the GStreamer objects; signals and promise replies arrive on GStreamer's
 * threads, where their data is copied and posted to the queue. There a weak token and closed_
 * decide whether the target may still be touched, so peers and channels must be used and closed on
 * that queue.
 */
#include "platform/linux/webrtc/gst_webrtc.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <mutex>
#include <sstream>

namespace tavlio {
namespace {

// Keeps the unreserved characters of RFC 3986 and writes any other byte as '%' and two hex digits:
// '@' is 0x40, so c >> 4 gives '4', c & 15 gives '0' and the result is "%40". The loop variable is
// unsigned so that bytes above 127 still index `hex` within its 16 digits.
std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A token the GStreamer-side closures hold weakly: gone once the object on the queue is.
using Alive = std::shared_ptr<int>;

}  // namespace

std::string gstIceServerUrl(const std::string& url,
                            const std::optional<std::string>& username,
                            const std::optional<std::string>& credential) {
  size_t colon = url.find(':');
  if (colon == std::string::npos)
    return {};
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  while (!rest.empty() && rest[0] == '/')
    rest.erase(0, 1);
  // An '@' or '/' left in here would shift where the host begins or ends in the URL built below.
  if (rest.empty() || rest.find_first_of(" @/") != std::string::npos)
    return {};
  if (scheme == "stun" || scheme == "stuns")
    return "stun://" + rest;
  if (scheme == "turn" || scheme == "turns") {
    // webrtcbin expects the credentials inside the TURN URL, so a server without both of them is
    // skipped.
    if (!username || !credential)
      return {};
    return scheme + "://" + percentEncode(*username) + ":" + percentEncode(*credential) + "@" +
           rest;
  }
  return {};
}

// Entry i belongs to the i-th m= line, so an sdpMLineIndex can be used as an index. A section
// without a mid keeps an empty entry to hold its place: "m=audio", "a=mid:0", "m=application"
// gives {"0", ""}. Lines before the first m= describe the session and are passed over.
std::vector<std::string> sdpMids(const std::string& sdp) {
  std::vector<std::string> mids;
  std::istringstream lines(sdp);
  std::string line;
  bool inMedia = false;
  while (std::getline(lines, line)) {
    // SDP lines end in CRLF and getline removes only the newline; the '\r' would otherwise become
    // part of the mid.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.rfind("m=", 0) == 0) {
      inMedia = true;
      mids.emplace_back();
    } else if (inMedia && line.rfind("a=mid:", 0) == 0) {
      mids.back() = line.substr(6);
    }
  }
  return mids;
}

namespace {

DataChannelState channelState(GstWebRTCDataChannelState s) {
  switch (s) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return DataChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return DataChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return DataChannelState::closed;
    default:
      // Covers the connecting state and any value not listed above, so an unfamiliar state does
      // not look open.
      return DataChannelState::connecting;
  }
}

IceConnectionState iceState(GstWebRTCICEConnectionState s) {
  switch (s) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::closed;
    default:
      // The new state ends up here, as does any value not listed above.
      return IceConnectionState::fresh;
  }
}

// One data channel. Lives on the queue; its signal handlers run on GStreamer's threads and
// only post to the queue, through a context they own.
class GstChannel : public DataChannel {
 public:
  // Takes a reference of its own, so the caller still has to release its own. One Context serves
  // all five handlers: the on-message-data connection owns it through destroyContext, and the
  // other four borrow it.
  GstChannel(GstWebRTCDataChannel* channel, std::shared_ptr<SerialQueue> queue)
      : channel_(channel), queue_(std::move(queue)) {
    g_object_ref(channel_);
    auto* ctx = new Context{queue_, alive_, this};
    // onBufferedAmountLow fires when the unsent data falls to 256 KiB (262144 bytes), so a sender
    // can refill before the buffer runs empty.
    g_object_set(channel_, "buffered-amount-low-threshold", static_cast<guint64>(256 * 1024),
                 nullptr);
    g_signal_connect_data(channel_, "on-message-data", G_CALLBACK(onData), ctx, destroyContext,
                          GConnectFlags(0));
    g_signal_connect(channel_, "on-message-string", G_CALLBACK(onString), ctx);
    g_signal_connect(channel_, "notify::ready-state", G_CALLBACK(onReadyState), ctx);
    g_signal_connect(channel_, "on-buffered-amount-low", G_CALLBACK(onLow), ctx);
    g_signal_connect(channel_, "on-error", G_CALLBACK(onError), ctx);
  }
  ~GstChannel() override {
    close();
    g_object_unref(channel_);
  }

  // Asks the channel itself, so the answer can be ahead of onState calls still waiting on the
  // queue.
  DataChannelState state() const override {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &s, nullptr);
    return channelState(s);
  }
  uint64_t bufferedAmount() const override {
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
  }
  // False means the message was not taken: the wrapper is closed, the channel is not open, or
  // GStreamer refused it. The reason is dropped. bufferedAmount() is not looked at, so holding
  // back is up to the caller. g_bytes_new copies, so `message` need not outlive the call.
  bool send(ByteView message) override {
    if (closed_ || state() != DataChannelState::open)
      return false;
    GBytes* bytes = g_bytes_new(message.data(), message.size());
    GError* error = nullptr;
    gboolean ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
    if (error)
      g_error_free(error);
    return ok;
  }
  void close() override {
    if (closed_)
      return;
    closed_ = true;
    // From here on the owner hears nothing more, not even the closed state that this call leads
    // to.
    onState = nullptr;
    onMessage = nullptr;
    onBufferedAmountLow = nullptr;
    // Handlers are found by their function alone, whatever their data, so this relies on there
    // being one GstChannel for each GStreamer channel.
    g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onString), nullptr);
    g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onReadyState), nullptr);
    g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onLow), nullptr);
    g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onError), nullptr);
    // Last: its destroy notification frees the context.
    g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onData), nullptr);
    gst_webrtc_data_channel_close(channel_);
  }

 private:
  struct Context {
    std::shared_ptr<SerialQueue> queue;
    std::weak_ptr<int> alive;
    GstChannel* self;  // used on the queue only, while `alive` holds
  };
  template <typename Fn>
  static void post(Context* ctx, Fn fn) {
    // The caller is on a GStreamer thread, where `self` must not be dereferenced. On the queue the
    // token is tested first, because closed_ can be read only while the object exists.
    ctx->queue->async([alive = ctx->alive, self = ctx->self, fn = std::move(fn)]() mutable {
      if (alive.lock() && !self->closed_)
        fn(*self);
    });
  }
  static void destroyContext(gpointer data, GClosure*) { delete static_cast<Context*>(data); }
  static void onData(GstWebRTCDataChannel*, GBytes* data, gpointer user) {
    gsize size = 0;
    const auto* p = static_cast<const uint8_t*>(data ? g_bytes_get_data(data, &size) : nullptr);
    // The GBytes belongs to the emitter, so its content is copied before the handler returns. Null
    // `data` leaves p null and size 0, which gives an empty message.
    Bytes copy(p, p + size);
    post(static_cast<Context*>(user), [copy = std::move(copy)](GstChannel& c) mutable {
      // With no onMessage set the message is dropped, so whoever receives a new channel has to set
      // it right away.
      if (c.onMessage)
        c.onMessage(std::move(copy));
    });
  }
  static void onString(GstWebRTCDataChannel*, gchar* text, gpointer user) {
    std::string s = text ? text : "";
    // Text arrives through the same onMessage as binary data, and the receiver cannot tell the two
    // apart.
    post(static_cast<Context*>(user), [copy = Bytes(s.begin(), s.end())](GstChannel& c) mutable {
      if (c.onMessage)
        c.onMessage(std::move(copy));
    });
  }
  static void onReadyState(GstWebRTCDataChannel* channel, GParamSpec*, gpointer user) {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &s, nullptr);
    // Read when the signal comes and carried along, so the owner is told of this change and not of
    // whatever state holds once the queue gets to it.
    DataChannelState state = channelState(s);
    post(static_cast<Context*>(user), [state](GstChannel& c) {
      if (c.onState)
        c.onState(state);
    });
  }
  static void onLow(GstWebRTCDataChannel*, gpointer user) {
    post(static_cast<Context*>(user), [](GstChannel& c) {
      if (c.onBufferedAmountLow)
        c.onBufferedAmountLow();
    });
  }
  // An error is passed on as the closed state and its text is dropped; the channel itself is not
  // closed here.
  static void onError(GstWebRTCDataChannel*, GError*, gpointer user) {
    post(static_cast<Context*>(user), [](GstChannel& c) {
      if (c.onState)
        c.onState(DataChannelState::closed);
    });
  }

  GstWebRTCDataChannel* channel_;
  std::shared_ptr<SerialQueue> queue_;
  Alive alive_ = std::make_shared<int>(0);
  bool closed_ = false;
};

class GstPeer : public PeerConnection {
 public:
  // Takes over the caller's reference to `pipeline`. The Context is shared as in GstChannel, here
  // owned by the on-ice-candidate connection, which close() therefore disconnects last.
  GstPeer(GstElement* pipeline, GstElement* webrtc, std::shared_ptr<SerialQueue> queue)
      : pipeline_(pipeline), webrtc_(webrtc), queue_(std::move(queue)) {
    auto* ctx = new Context{queue_, alive_, this};
    g_signal_connect_data(webrtc_, "on-ice-candidate", G_CALLBACK(onCandidate), ctx,
                          destroyContext, GConnectFlags(0));
    g_signal_connect(webrtc_, "notify::ice-connection-state", G_CALLBACK(iceStateChanged), ctx);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(onChannel), ctx);
  }
  ~GstPeer() override {
    close();
    // close() has already set the pipeline to NULL, the state GStreamer requires before the last
    // reference to an element is dropped.
    gst_object_unref(pipeline_);
  }

  void setRemoteDescription(SdpKind kind,
                            const std::string& sdp,
                            std::function<void(bool)> done) override {
    GstSDPMessage* message = nullptr;
    // The parser takes almost any text; a description without a media section cannot carry a
    // data channel, so it is refused here.
    if (closed_ || gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0) {
      // `message` is still null when closed_ cut the test short, but a text that parsed and had no
      // media section leaves one to free.
      if (message)
        gst_sdp_message_free(message);
      queue_->async([done] { done(false); });
      return;
    }
    // Kept for onCandidate, which uses these mids as long as there are no local ones.
    if (kind == SdpKind::offer)
      remoteMids_ = sdpMids(sdp);
    // The description takes ownership of `message`, so freeing `desc` below frees both.
    auto* desc = gst_webrtc_session_description_new(
        kind == SdpKind::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    // Failure is recognised by an "error" field in the reply. No data is needed from it, unlike in
    // describe(), where the reply must carry the new description.
    auto* pending = new Pending{queue_, alive_, [done](GstPeer&, const GstStructure* reply) {
                                  done(!reply || !gst_structure_has_field(reply, "error"));
                                }, [done] { done(false); }};
    pending->self = this;
    // No destroy function is given for `pending`: the task that promiseChanged posts frees it.
    GstPromise* promise = gst_promise_new_with_change_func(promiseChanged, pending, nullptr);
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
  }

  void createAnswer(std::function<void(std::optional<std::string>)> done) override {
    describe("create-answer", "answer", GST_WEBRTC_SDP_TYPE_ANSWER, std::move(done));
  }
  void createOffer(std::function<void(std::optional<std::string>)> done) override {
    describe("create-offer", "offer", GST_WEBRTC_SDP_TYPE_OFFER, std::move(done));
  }

  // The candidate is assigned to its media section by index alone; sdpMid is not looked at, and a
  // negative index counts as 0. An empty candidate, which marks the end of candidates in WebRTC,
  // is ignored. A leading "a=" is cut off, so "a=candidate:1" becomes "candidate:1".
  void addIceCandidate(const IceCandidate& candidate) override {
    if (closed_ || candidate.sdp.empty())
      return;
    std::string line = candidate.sdp.rfind("a=", 0) == 0 ? candidate.sdp.substr(2) : candidate.sdp;
    guint index = static_cast<guint>(std::max(0, candidate.sdpMLineIndex));
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", index, line.c_str());
  }

  std::shared_ptr<DataChannel> createDataChannel(const std::string& label) override {
    if (closed_)
      return nullptr;
    GstWebRTCDataChannel* channel = nullptr;
    // The null stands for the options, so GStreamer's defaults apply: ordered and reliable.
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), nullptr, &channel);
    if (!channel)
      return nullptr;
    auto wrapped = std::make_shared<GstChannel>(channel, queue_);
    // The signal returned a reference to the caller, and the wrapper has taken its own.
    g_object_unref(channel);
    return wrapped;
  }

  void close() override {
    if (closed_)
      return;
    closed_ = true;
    onLocalCandidate = nullptr;
    onIceState = nullptr;
    onDataChannel = nullptr;
    // The handlers go before the state change, so signals raised by the shutdown are not posted.
    // What is already on the queue is stopped by closed_ in post().
    g_signal_handlers_disconnect_matched(webrtc_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(iceStateChanged), nullptr);
    g_signal_handlers_disconnect_matched(webrtc_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onChannel), nullptr);
    g_signal_handlers_disconnect_matched(webrtc_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onCandidate), nullptr);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }

 private:
  struct Context {
    std::shared_ptr<SerialQueue> queue;
    std::weak_ptr<int> alive;
    GstPeer* self;
  };
  // A promise's answer, taken on GStreamer's thread and handled on the queue.
  struct Pending {
    std::shared_ptr<SerialQueue> queue;
    std::weak_ptr<int> alive;
    // The reply is freed right after this call, so whatever is to be kept must be copied. It is
    // null when the promise ended without one.
    std::function<void(GstPeer&, const GstStructure*)> handle;
    std::function<void()> gone;  // the peer was closed meanwhile
    GstPeer* self = nullptr;
  };

  template <typename Fn>
  static void post(Context* ctx, Fn fn) {
    ctx->queue->async([alive = ctx->alive, self = ctx->self, fn = std::move(fn)]() mutable {
      if (alive.lock() && !self->closed_)
        fn(*self);
    });
  }
  static void destroyContext(gpointer data, GClosure*) { delete static_cast<Context*>(data); }

  // Runs once the promise has left its pending state, so the wait returns at once. The reply
  // belongs to the promise, which is released before the queue gets to the task, hence the copy.
  // The unref gives up the reference from gst_promise_new_with_change_func, which the emitting
  // code leaves to this function.
  static void promiseChanged(GstPromise* promise, gpointer user) {
    auto* pending = static_cast<Pending*>(user);
    GstStructure* reply = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED && gst_promise_get_reply(promise))
      reply = gst_structure_copy(gst_promise_get_reply(promise));
    gst_promise_unref(promise);
    pending->queue->async([pending, reply] {
      std::unique_ptr<Pending> owned(pending);
      auto alive = pending->alive.lock();
      GstPeer* self = pending->self;
      // `self` may point to a destroyed peer unless the token could be locked, so the token is
      // tested first. One of the two functions runs in either case, and through it the caller's
      // `done` gets its answer.
      if (alive && self && !self->closed_)
        pending->handle(*self, reply);
      else
        pending->gone();
      if (reply)
        gst_structure_free(reply);
    });
  }

  // create-offer or create-answer, then set-local-description with what it made.
  void describe(const char* signal,
                const char* field,
                GstWebRTCSDPType type,
                std::function<void(std::optional<std::string>)> done) {
    if (closed_) {
      queue_->async([done] { done(std::nullopt); });
      return;
    }
    std::string name = field;
    // First stage, run on the queue once the offer or answer is made. `done` gets the SDP text
    // only after the second stage has set it as the local description; a failure in either stage
    // gives nullopt.
    auto* pending = new Pending{
        queue_, alive_,
        [done, name, type](GstPeer& peer, const GstStructure* reply) {
          GstWebRTCSessionDescription* desc = nullptr;
          if (!reply || gst_structure_has_field(reply, "error") ||
              !gst_structure_get(reply, name.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc,
                                 nullptr) ||
              !desc || desc->type != type) {
            // gst_structure_get handed out a copy, so it has to be freed here as well as on the
            // way to success.
            if (desc)
              gst_webrtc_session_description_free(desc);
            done(std::nullopt);
            return;
          }
          gchar* text = gst_sdp_message_as_text(desc->sdp);
          std::string sdp = text ? text : "";
          g_free(text);
          // Stored before set-local-description, because that starts the gathering of candidates
          // and onCandidate looks up their mids here.
          peer.localMids_ = sdpMids(sdp);
          auto* setLocal = new Pending{
              peer.queue_, peer.alive_,
              [done, sdp](GstPeer&, const GstStructure* r) {
                if (r && gst_structure_has_field(r, "error"))
                  done(std::nullopt);
                else
                  done(sdp);
              },
              [done] { done(std::nullopt); }};
          // The peer is known to be alive at this point, but may be gone when the second reply
          // comes, so this Pending carries its own weak token.
          setLocal->self = &peer;
          GstPromise* promise = gst_promise_new_with_change_func(promiseChanged, setLocal, nullptr);
          g_signal_emit_by_name(peer.webrtc_, "set-local-description", desc, promise);
          gst_webrtc_session_description_free(desc);
        },
        [done] { done(std::nullopt); }};
    pending->self = this;
    GstPromise* promise = gst_promise_new_with_change_func(promiseChanged, pending, nullptr);
    g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
  }

  static void onCandidate(GstElement*, guint index, gchar* line, gpointer user) {
    IceCandidate c;
    c.sdp = line ? line : "";
    if (c.sdp.rfind("a=", 0) == 0)
      c.sdp.erase(0, 2);
    c.sdpMLineIndex = static_cast<int>(index);
    post(static_cast<Context*>(user), [c](GstPeer& peer) mutable {
      // Looked up on the queue because both lists are changed there. With mids {"0", "data"},
      // index 1 gives sdpMid "data"; an index past the end or an empty mid leaves sdpMid
      // untouched.
      const auto& mids = peer.localMids_.empty() ? peer.remoteMids_ : peer.localMids_;
      if (static_cast<size_t>(c.sdpMLineIndex) < mids.size() && !mids[c.sdpMLineIndex].empty())
        c.sdpMid = mids[c.sdpMLineIndex];
      if (peer.onLocalCandidate)
        peer.onLocalCandidate(std::move(c));
    });
  }
  static void iceStateChanged(GstElement* webrtc, GParamSpec*, gpointer user) {
    GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &s, nullptr);
    IceConnectionState state = iceState(s);
    post(static_cast<Context*>(user), [state](GstPeer& peer) {
      if (peer.onIceState)
        peer.onIceState(state);
    });
  }
  static void onChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer user) {
    auto* ctx = static_cast<Context*>(user);
    // Wrapped here so that no message the phone sends right away is missed; handed over on the
    // queue.
    auto wrapped = std::make_shared<GstChannel>(channel, ctx->queue);
    // If the peer is closed by then, post() skips this function and the channel is closed by the
    // wrapper's destructor when its last reference goes.
    post(ctx, [wrapped](GstPeer& peer) {
      if (peer.onDataChannel)
        peer.onDataChannel(wrapped);
      else
        wrapped->close();
    });
  }

  GstElement* pipeline_;
  GstElement* webrtc_;  // owned by the pipeline
  std::shared_ptr<SerialQueue> queue_;
  // The one lasting strong reference. It ends with the peer, and from then on the weak copies in
  // Context and Pending can no longer be locked.
  Alive alive_ = std::make_shared<int>(0);
  std::vector<std::string> localMids_;
  std::vector<std::string> remoteMids_;
  bool closed_ = false;
};

}  // namespace

// Returns null when GStreamer cannot be initialised or has no webrtcbin. The test runs once per
// process and its result is kept, so a plugin installed later is noticed only after a restart.
// Concurrent first calls wait in call_once until `usable` is settled.
std::shared_ptr<GstPeerConnectionFactory> GstPeerConnectionFactory::create(
    GstWebRtcOptions options) {
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] {
    if (!gst_init_check(nullptr, nullptr, nullptr))
      return;
    GstElementFactory* f = gst_element_factory_find("webrtcbin");
    usable = f != nullptr;
    if (f)
      gst_object_unref(f);
  });
  if (!usable)
    return nullptr;
  return std::shared_ptr<GstPeerConnectionFactory>(new GstPeerConnectionFactory(std::move(options)));
}

std::unique_ptr<PeerConnection> GstPeerConnectionFactory::create(
    const std::vector<IceServer>& servers,
    std::shared_ptr<SerialQueue> queue) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  // Until gst_bin_add the two elements are independent and each has to be released by itself;
  // afterwards the pipeline owns webrtc.
  if (!pipeline || !webrtc) {
    if (pipeline)
      gst_object_unref(pipeline);
    if (webrtc)
      gst_object_unref(webrtc);
    return nullptr;
  }
  gst_bin_add(GST_BIN(pipeline), webrtc);
  // All media sections share one transport, so only one set of ICE candidates is needed.
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  bool haveStun = false;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      std::string gstUrl = gstIceServerUrl(url, server.username, server.credential);
      if (gstUrl.rfind("stun://", 0) == 0 && !haveStun) {
        g_object_set(webrtc, "stun-server", gstUrl.c_str(), nullptr);
        haveStun = true;
      } else if (gstUrl.rfind("turn", 0) == 0) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", gstUrl.c_str(), &added);
      }
    }
  }
  if (!options_.localAddresses.empty()) {
    GObject* agent = nullptr;
    g_object_get(webrtc, "ice-agent", &agent, nullptr);
    if (agent) {
      // Addresses given here replace the agent's own discovery, so candidates are gathered from
      // these only. They have to be in place before gathering starts.
      for (const auto& address : options_.localAddresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(agent, "add-local-ip-address", address.c_str(), &added);
      }
      g_object_unref(agent);
    }
  }
  // Made before the pipeline starts, so its handlers are connected by then. The peer now owns the
  // pipeline, so returning null below also stops and frees it.
  auto peer = std::make_unique<GstPeer>(pipeline, webrtc, std::move(queue));
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return nullptr;
  return peer;
}

}  // namespace tavlio
