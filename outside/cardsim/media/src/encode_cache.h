// Encoded video loops and audio loops shared by every channel of every simulated board: equal
// settings give the same bytes, so each distinct setting is encoded once. Thread-safe; a request
// for settings being encoded on another thread waits for that encode. Keeps the most recently
// used entries up to its capacity; sources hold their loops, so dropping an entry is safe.
#ifndef CARDSIM_MEDIA_ENCODE_CACHE_H
#define CARDSIM_MEDIA_ENCODE_CACHE_H

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "h264_loop_encoder.h"

namespace cardsim::media {

class EncodeCache {
  public:
    explicit EncodeCache(size_t capacity = 32);

    // The process-wide cache.
    static std::shared_ptr<EncodeCache> Shared();

    std::shared_ptr<const VideoLoop> Video(const VideoLoopParams& params, std::string& error);
    // One second of a pattern's tone, 3000 bytes; null when the encoder fails.
    std::shared_ptr<const std::vector<uint8_t>> Audio(int pattern_id);

    // Video encodes run so far (cache misses).
    uint64_t VideoEncodes() const;

  private:
    struct Entry {
        bool ready = false;
        std::shared_ptr<const VideoLoop> loop;
        std::string error;
        std::list<std::string>::iterator lru;
    };
    void Touch(Entry& entry, const std::string& key);
    void Trim();

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::map<std::string, Entry> video_;
    std::list<std::string> lru_;  // front: most recent
    std::map<int, std::shared_ptr<const std::vector<uint8_t>>> audio_;
    uint64_t encodes_ = 0;
};

}  // namespace cardsim::media

#endif  // CARDSIM_MEDIA_ENCODE_CACHE_H
