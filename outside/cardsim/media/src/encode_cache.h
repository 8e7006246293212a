// Encoded video loops and audio loops shared by every channel of every simulated board: equal
// settings give the same bytes, so each distinct setting is made once. Thread-safe. A loop is
// made either on the thread that asks (Video, which waits for one already being made) or on the
// cache's own encoder threads (Request, which never waits). Keeps the most recently used
// entries up to its capacity; sources hold their loops, so dropping an entry is safe. With a
// folder, loops are also kept there as files, which every process looks up before encoding.
#ifndef CARDSIM_MEDIA_ENCODE_CACHE_H
#define CARDSIM_MEDIA_ENCODE_CACHE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/media_source.h"
#include "h264_loop_encoder.h"

namespace cardsim::media {

struct CacheState;

// A loop asked of the encoder threads. Destroying it withdraws the request: a loop that nobody
// asks for any more is not encoded, or its encode is cut short.
class VideoRequest {
  public:
    ~VideoRequest();
    VideoRequest(const VideoRequest&) = delete;
    VideoRequest& operator=(const VideoRequest&) = delete;

    // The request has ended: Loop() is the loop, or null with Error() saying why.
    bool Done() const;
    std::shared_ptr<const VideoLoop> Loop() const;
    std::string Error() const;

  private:
    friend class EncodeCache;
    friend struct CacheState;
    VideoRequest(std::shared_ptr<CacheState> state, std::string key);

    const std::shared_ptr<CacheState> state_;
    const std::string key_;
    // Guarded by the cache's lock.
    std::function<void()> done_;
    bool ended_ = false;
    std::shared_ptr<const VideoLoop> loop_;
    std::string error_;
};

class EncodeCache {
  public:
    explicit EncodeCache(size_t capacity = 32);
    explicit EncodeCache(EncodeCacheOptions options);
    EncodeCache(const EncodeCache&) = delete;
    EncodeCache& operator=(const EncodeCache&) = delete;

    // The process-wide cache.
    static std::shared_ptr<EncodeCache> Shared();

    // The loop, made on the calling thread unless another thread is making it (then waited
    // for); null with the reason in error when the encoder fails.
    std::shared_ptr<const VideoLoop> Video(const VideoLoopParams& params, std::string& error);
    // Asks the encoder threads for the loop and returns at once. `done` runs on an encoder
    // thread when the request ends, unless it had ended before Request returned (a loop the
    // cache had) or was withdrawn first.
    std::unique_ptr<VideoRequest> Request(const VideoLoopParams& params,
                                          std::function<void()> done);

    // One second of a pattern's tone, 3000 bytes; null when the encoder fails.
    std::shared_ptr<const std::vector<uint8_t>> Audio(int pattern_id);

    // Loops made so far (the cache's misses; those read from the folder included).
    uint64_t VideoEncodes() const;

    // For tests: while held, the encoder threads start making no loop but the ones Allow lets
    // through; requests wait meanwhile. Released, they make every loop as it comes.
    void Hold(bool held);
    void Allow(int count);
    // Requested loops not made yet (waiting, or being made).
    int Waiting() const;
    // Waits until Waiting() is 0 and the callbacks of the ended requests have returned, or until
    // `timeout_ms` has passed (real time); true in the first case.
    bool WaitIdle(int timeout_ms) const;
    // Drops the loops made so far (the folder's files stay); loops being made are kept.
    void Forget();
    // Waits until no encoder thread runs (none is asked for anything any more), or until
    // `timeout_ms` has passed; true in the first case.
    bool WaitStopped(int timeout_ms) const;

  private:
    std::shared_ptr<CacheState> state_;
};

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_ENCODE_CACHE_H
