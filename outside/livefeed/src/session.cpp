// A session's frames, kept and fed.
#include "session.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

namespace livefeed {
namespace {

// Nanoseconds per millisecond, which turns the frames' millisecond times into GStreamer clock
// time: 40 ms becomes 40,000,000.
constexpr guint64 kMs = GST_MSECOND;

// Each Create takes the next number from next, which starts at 1. The map holds weak references
// only, so the directory never keeps a session alive, and Find yields null once the last owner has
// let go.
struct Directory {
    std::mutex lock;
    std::map<std::uint64_t, std::weak_ptr<Session>> sessions;
    std::uint64_t next = 1;
};

Directory& SessionDirectory() {
    // Never deleted: a function-local static object would be destroyed at exit, and a late lookup
    // would then touch freed memory.
    static auto* directory = new Directory;  // GStreamer's threads may call late in the exit
    return *directory;
}

// The user data of GStreamer's callbacks: the session's number.
gpointer AsData(std::uint64_t id) {
    // The number travels in the pointer's bits and points at nothing, so no lifetime hangs on the
    // callback's data.
    return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id));
}
std::shared_ptr<Session> FromData(gpointer data) {
    // Null once the session is gone, so a callback that fires after it does nothing.
    return Session::Find(reinterpret_cast<std::uintptr_t>(data));
}

bool ValidKind(const STREAMING_FRAME_INFO& frame) {
    // Audio must be marked as an audio frame and video as I, P or B; any other media value is
    // refused.
    if (frame.media == STREAMING_MEDIA_AUDIO) return frame.frame_kind == STREAMING_FRAME_AUDIO;
    if (frame.media != STREAMING_MEDIA_VIDEO) return false;
    return frame.frame_kind == STREAMING_FRAME_I || frame.frame_kind == STREAMING_FRAME_P ||
           frame.frame_kind == STREAMING_FRAME_B;
}

}  // namespace

Session::Session(SessionConfig config, std::uint64_t id) : config_(std::move(config)), id_(id) {}

// The number is taken and entered under one lock, so no Find sees a number without its entry; the
// constructor is private, hence new rather than make_shared.
std::shared_ptr<Session> Session::Create(SessionConfig config) {
    std::lock_guard lock(SessionDirectory().lock);
    const std::uint64_t id = SessionDirectory().next++;
    std::shared_ptr<Session> session(new Session(std::move(config), id));
    SessionDirectory().sessions.emplace(id, session);
    return session;
}

std::shared_ptr<Session> Session::Find(std::uint64_t id) {
    std::lock_guard lock(SessionDirectory().lock);
    auto it = SessionDirectory().sessions.find(id);
    // lock() fails as soon as the last owner lets go, before the destructor's erase, so a dying
    // session is never handed out.
    return it == SessionDirectory().sessions.end() ? nullptr : it->second.lock();
}

Session::~Session() {
    {
        std::lock_guard lock(SessionDirectory().lock);
        SessionDirectory().sessions.erase(id_);
    }
    // No lock is needed here: no one else can reach the session any more.
    for (auto& feed : feeds_) ReleaseFeed(*feed);
}

std::string Session::LaunchDescription() const {
    bool video = config_.video;
    bool audio = config_.audio;
    {
        // A kind that is not coming would keep the media from ever being ready.
        std::lock_guard lock(lock_);
        const auto now = std::chrono::steady_clock::now();
        // Example: both kinds configured, video pushed one second ago and audio never; only video
        // is recent, so the media carries video alone. When neither kind is recent, both stay.
        const bool recent_video = video && now - last_video_ < kRecent;
        const bool recent_audio = audio && now - last_audio_ < kRecent;
        if (recent_video || recent_audio) {
            video = recent_video;
            audio = recent_audio;
        }
    }
    // A client may set up one stream of two; the other's payloader is then left unlinked, and
    // the tee keeps that from stopping the media for every client.
    std::string launch = "(";
    // The payloaders are named pay0, pay1 in order, which the RTSP media takes as its stream
    // numbers; video comes first, so it is stream 0 whenever present, and audio alone is pay0.
    int pay = 0;
    if (video)
        launch += " appsrc name=video ! tee allow-not-linked=true ! rtph264pay name=pay" +
                  std::to_string(pay++) + " pt=96 config-interval=-1 aggregate-mode=zero-latency";
    if (audio)
        launch += " appsrc name=audio ! tee allow-not-linked=true ! rtpg726pay name=pay" +
                  std::to_string(pay++) + " pt=97 force-aal2=true";
    return launch + " )";
}

void Session::ClearCache() {
    cache_.clear();
    cache_bytes_ = 0;
}

int Session::Push(const STREAMING_FRAME_INFO& frame) {
    // Checked before the lock, so a refused frame never waits on the feeds.
    if (!ValidKind(frame) || frame.length == 0 || frame.length > STREAMING_MAX_PAYLOAD ||
        !frame.payload)
        return STREAMING_ERR_FRAME;
    const bool video = frame.media == STREAMING_MEDIA_VIDEO;
    if (video ? !config_.video : !config_.audio) return STREAMING_ERR_FRAME;

    std::lock_guard lock(lock_);
    (video ? last_video_ : last_audio_) = std::chrono::steady_clock::now();
    Cached cached;
    cached.video = video;
    cached.key = video && frame.frame_kind == STREAMING_FRAME_I;
    cached.time_ms = time_.Widen(frame.time_ms);
    // Video as H.264 access units, audio as G.726-24 packed as RTP's "G726-24" packs it: both go
    // out unchanged.
    cached.buffer.reset(gst_buffer_new_memdup(frame.payload, frame.length));
    // A failed copy is reported, and nothing is cached or fed.
    if (!cached.buffer) return STREAMING_ERR_FRAME;

    // Kept from the latest key frame on, for clients that join.
    if (cached.key) {
        // A key frame restarts the cache, so what is kept always begins at a key frame.
        ClearCache();
        keeping_ = true;
    }
    const std::size_t size = gst_buffer_get_size(cached.buffer.get());
    // Example: with 4000 frames kept, the next frame empties the cache and stops keeping, and a
    // client joining before the next key frame gets nothing from it. A key frame alone over 16 MiB
    // is not kept either.
    if (keeping_ && (cache_.size() >= kCacheFrames || cache_bytes_ + size > kCacheBytes)) {
        ClearCache();
        keeping_ = false;
    }
    // Fed before it is moved into the cache, because FeedFrame copies the buffer; feeds that have
    // not asked get nothing.
    for (auto& feed : feeds_) FeedFrame(*feed, cached);
    if (keeping_) {
        cache_bytes_ += size;
        cache_.push_back(std::move(cached));
    }
    return STREAMING_OK;
}

// Runs under lock_, from Push and from OnNeedData's replay.
void Session::FeedFrame(Feed& feed, const Cached& frame) {
    if (!feed.asked) return;
    GstAppSrc* source = frame.video ? feed.video : feed.audio;
    if (!source) return;
    if (!feed.flowing) {
        // A client starts at a key frame; without video, at any audio.
        if (feed.video && !frame.key) return;
        feed.flowing = true;
        feed.base_ms = frame.time_ms;
    }
    // Example: base 1000 ms, a P frame at 1040 gets a PTS of 40 ms, and audio at 980 gives -20 and
    // is dropped.
    const std::int64_t at = frame.time_ms - feed.base_ms;
    if (at < 0 && !frame.video) return;  // audio from before the key frame the client starts at
    GstBuffer* buffer = gst_buffer_copy(frame.buffer.get());  // shares the bytes
    if (!buffer) return;
    // A video frame timed before the base is clamped to 0.
    GST_BUFFER_PTS(buffer) = static_cast<guint64>(std::max<std::int64_t>(at, 0)) * kMs;
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    if (!frame.video)  // 3000 bytes per second
        GST_BUFFER_DURATION(buffer) = gst_buffer_get_size(buffer) * GST_SECOND / 3000;
    if (frame.key)
        GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    else if (frame.video)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_app_src_push_buffer(source, buffer);  // takes the buffer; refused once flushing
}

GstAppSrc* Session::SetUpSource(GstElement* bin, const char* name, bool video) {
    // The element's reference is the one the feed keeps, until ReleaseFeed; null when the launch
    // description holds no appsrc of that name, that is when the kind is not carried.
    GstElement* element = gst_bin_get_by_name(GST_BIN(bin), name);
    if (!element) return nullptr;
    if (!GST_IS_APP_SRC(element)) {
        gst_object_unref(element);
        return nullptr;
    }
    GstAppSrc* source = GST_APP_SRC(element);
    // These caps match the H.264 and G.726 payloaders of LaunchDescription.
    GstCaps* caps =
        video ? gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                                    "alignment", G_TYPE_STRING, "au", nullptr)
              : gst_caps_new_simple("audio/x-adpcm", "layout", G_TYPE_STRING, "g726", "bitrate",
                                    G_TYPE_INT, 24000, "rate", G_TYPE_INT, 8000, "channels",
                                    G_TYPE_INT, 1, nullptr);
    gst_app_src_set_caps(source, caps);
    gst_caps_unref(caps);
    // Live, timed by the frames, never blocking the caller: a client that does not keep up
    // loses the oldest frames.
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "block",
                 FALSE, "max-bytes", static_cast<guint64>(kQueueBytes), "leaky-type",
                 2 /* downstream: the oldest go */, nullptr);
    GstAppSrcCallbacks callbacks{};
    // Captureless, so it converts to the callback's function pointer; it reaches the session by
    // its number.
    callbacks.need_data = [](GstAppSrc* src, guint, gpointer data) {
        if (auto session = FromData(data)) session->OnNeedData(src);
    };
    // No destroy function is given, since the data is only a number.
    gst_app_src_set_callbacks(source, &callbacks, AsData(id_), nullptr);
    return source;
}

bool Session::Attach(GstRTSPMedia* media) {
    GstElement* bin = gst_rtsp_media_get_element(media);
    if (!bin) return false;
    auto feed = std::make_unique<Feed>();
    // The address stays comparable after the media is finalised, when the weak reference already
    // yields null.
    feed->media_key = media;
    g_weak_ref_init(&feed->media, media);
    feed->video = SetUpSource(bin, "video", true);
    feed->audio = SetUpSource(bin, "audio", false);
    const bool has_video = feed->video != nullptr;
    // The sources hold references of their own, so the bin can be let go.
    gst_object_unref(bin);

    // The feed ends when the media is taken down, or at the latest when it goes.
    g_signal_connect(media, "unprepared", G_CALLBACK(+[](GstRTSPMedia* m, gpointer data) {
                         // Detach can come twice, on unprepare and again at finalisation; the
                         // second call finds no feed and returns.
                         if (auto session = FromData(data)) session->Detach(m);
                     }),
                     AsData(id_));
    g_object_weak_ref(
        G_OBJECT(media),
        [](gpointer data, GObject* gone) {
            // At this point the object is being finalised; its address serves only as the key.
            if (auto session = FromData(data)) session->Detach(gone);
        },
        AsData(id_));

    // The sources are set up outside the lock; the feed becomes visible to Push only here.
    std::lock_guard lock(lock_);
    feeds_.push_back(std::move(feed));
    return has_video;
}

void Session::OnNeedData(GstAppSrc* source) {
    std::lock_guard lock(lock_);
    for (auto& feed : feeds_) {
        if (feed->video != source && feed->audio != source) continue;
        // Only the first need-data of either source starts the feed; later ones change nothing.
        if (feed->asked) return;
        feed->asked = true;
        // The replay runs under the lock, so no Push slips in between and frame order holds.
        for (const Cached& frame : cache_) FeedFrame(*feed, frame);
        return;
    }
}

void Session::ReleaseFeed(Feed& feed) {
    for (GstAppSrc* source : {feed.video, feed.audio}) {
        if (!source) continue;
        GstAppSrcCallbacks none{};
        // Callbacks are cleared before the reference is dropped, so this source no longer calls
        // back with the session's number.
        gst_app_src_set_callbacks(source, &none, nullptr, nullptr);
        gst_object_unref(source);
    }
    feed.video = feed.audio = nullptr;
    g_weak_ref_clear(&feed.media);
}

void Session::Detach(const void* media) {
    std::unique_ptr<Feed> gone;
    {
        std::lock_guard lock(lock_);
        auto it = std::find_if(feeds_.begin(), feeds_.end(),
                               [&](const auto& feed) { return feed->media_key == media; });
        if (it == feeds_.end()) return;
        gone = std::move(*it);
        // The feed is moved out under the lock, and its references are dropped only after it is
        // released.
        feeds_.erase(it);
        // Wakes WaitDetached when the last feed has gone.
        if (feeds_.empty()) detached_.notify_all();
    }
    ReleaseFeed(*gone);
}

std::vector<GstRTSPMedia*> Session::Medias() const {
    std::vector<GstRTSPMedia*> medias;
    std::lock_guard lock(lock_);
    for (auto& feed : feeds_)
        if (auto* media = static_cast<GstRTSPMedia*>(g_weak_ref_get(&feed->media)))
            medias.push_back(media);
    return medias;
}

bool Session::WaitDetached(int timeout_ms) {
    std::unique_lock lock(lock_);
    // The condition is checked first, so this returns true at once when no feed is attached.
    return detached_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return feeds_.empty(); });
}

std::size_t Session::CachedFrames() const {
    std::lock_guard lock(lock_);
    return cache_.size();
}

std::vector<std::uint8_t> Session::CachedPayload(std::size_t i) const {
    std::lock_guard lock(lock_);
    // Out of range gives an empty vector; otherwise the bytes are copied out.
    if (i >= cache_.size()) return {};
    std::vector<std::uint8_t> bytes(gst_buffer_get_size(cache_[i].buffer.get()));
    gst_buffer_extract(cache_[i].buffer.get(), 0, bytes.data(), bytes.size());
    return bytes;
}

std::size_t Session::FeedCount() const {
    std::lock_guard lock(lock_);
    return feeds_.size();
}

}  // namespace livefeed
