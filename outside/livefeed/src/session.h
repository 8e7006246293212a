// One session of a server: the frames a caller pushes (copied at once), the frames since the
// latest key frame kept for clients that join, and the feeds into the media pipelines that
// serve its clients. Push runs on the caller's threads; Attach, OnNeedData and Detach on
// GStreamer's threads; one lock keeps them apart, and nothing under it waits for the network.
// GStreamer's callbacks reach a session by its number through a directory of live sessions,
// never by a pointer that could outlive it.
#pragma once

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-media.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gst_support.h"
#include "time_line.h"
#include "zkv/livefeed.h"

namespace livefeed {

struct SessionConfig {
    std::string path;  // the mount path, "/session0"
    int rtp_port = 0;  // the video stream's RTP port (RTCP above it); 0: the system picks
    bool video = true;
    bool audio = true;
};

class Session {
  public:
    // What a session keeps for joining clients at most; past it, it waits for the next key
    // frame to keep again.
    static constexpr std::size_t kCacheBytes = 16u << 20;
    static constexpr std::size_t kCacheFrames = 4000;
    // The bytes each appsrc holds for a client that does not keep up, before the oldest go.
    static constexpr std::uint64_t kQueueBytes = 8u << 20;

    // A session, entered in the directory until it goes.
    static std::shared_ptr<Session> Create(SessionConfig config);
    // The live session of that number, or null.
    static std::shared_ptr<Session> Find(std::uint64_t id);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint64_t id() const { return id_; }
    const SessionConfig& config() const { return config_; }
    // The launch description of a media built now: the kinds the session carries that were
    // pushed in the last two seconds (all it carries when nothing was); video is stream 0.
    std::string LaunchDescription() const;
    static constexpr std::chrono::seconds kRecent{2};

    // Copies the frame and hands it to every started feed. STREAMING_OK (also for frames that
    // are dropped while no key frame was seen), or STREAMING_ERR_FRAME.
    int Push(const STREAMING_FRAME_INFO& frame);

    // A media of this session was built: its sources are set up and, once its pipeline asks
    // for data, fed from the latest key frame on (the frames kept since it first). True when
    // the media carries video (as its stream 0).
    bool Attach(GstRTSPMedia* media);
    // The media is taken down or goes: its sources are fed no more.
    void Detach(const void* media);
    // The medias still attached, with a reference each, for the server to take down.
    std::vector<GstRTSPMedia*> Medias() const;
    // Waits (bounded) until no media is attached; false on time-out.
    bool WaitDetached(int timeout_ms);

    // For tests: what the session keeps for joining clients, and its feeds.
    std::size_t CachedFrames() const;
    std::vector<std::uint8_t> CachedPayload(std::size_t i) const;
    std::size_t FeedCount() const;

  private:
    struct Cached {
        BufferPtr buffer;  // payload only; timestamps are set per feed
        bool video = false;
        bool key = false;
        std::int64_t time_ms = 0;  // unwrapped
    };
    struct Feed {
        const void* media_key = nullptr;  // the media's address, for Detach
        GWeakRef media;                   // the media itself, while it lives
        GstAppSrc* video = nullptr;       // references
        GstAppSrc* audio = nullptr;
        bool asked = false;        // a source asked for data: the pipeline runs
        bool flowing = false;      // fed since a key frame (or, without video, any audio)
        std::int64_t base_ms = 0;  // the time of the first frame fed: timestamp 0
    };

    void ClearCache();
    void FeedFrame(Feed& feed, const Cached& frame);
    Session(SessionConfig config, std::uint64_t id);
    GstAppSrc* SetUpSource(GstElement* bin, const char* name, bool video);
    void OnNeedData(GstAppSrc* source);  // a source of a feed asks for data
    static void ReleaseFeed(Feed& feed);

    const SessionConfig config_;
    const std::uint64_t id_;
    mutable std::mutex lock_;
    std::condition_variable detached_;
    std::vector<Cached> cache_;
    std::size_t cache_bytes_ = 0;
    bool keeping_ = false;  // a key frame started the cache and it has room
    TimeLine time_;
    std::chrono::steady_clock::time_point last_video_{};  // when each kind was last pushed
    std::chrono::steady_clock::time_point last_audio_{};
    std::vector<std::unique_ptr<Feed>> feeds_;
};

}  // namespace livefeed
