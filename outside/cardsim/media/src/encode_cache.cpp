// The cache: one entry per key, filled outside the lock by the first thread that asks.
#include "encode_cache.h"

#include "g726_tone.h"

namespace cardsim::media {

EncodeCache::EncodeCache(size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

std::shared_ptr<EncodeCache> EncodeCache::Shared() {
    static const std::shared_ptr<EncodeCache> cache = std::make_shared<EncodeCache>();
    return cache;
}

void EncodeCache::Touch(Entry& entry, const std::string& key) {
    lru_.erase(entry.lru);
    lru_.push_front(key);
    entry.lru = lru_.begin();
}

void EncodeCache::Trim() {
    // Entries still being encoded stay; the oldest finished ones go first.
    auto it = lru_.end();
    while (video_.size() > capacity_ && it != lru_.begin()) {
        --it;
        auto found = video_.find(*it);
        if (found != video_.end() && found->second.ready) {
            video_.erase(found);
            it = lru_.erase(it);
        }
    }
}

std::shared_ptr<const VideoLoop> EncodeCache::Video(const VideoLoopParams& params,
                                                    std::string& error) {
    const std::string key = params.Key();
    std::unique_lock lock(mutex_);
    auto it = video_.find(key);
    if (it != video_.end()) {
        Touch(it->second, key);
        ready_.wait(lock, [&] {
            auto again = video_.find(key);
            return again == video_.end() || again->second.ready;
        });
        it = video_.find(key);
        if (it != video_.end()) {
            if (!it->second.loop) error = it->second.error;
            return it->second.loop;
        }
        // Dropped while this thread waited: encode it again below.
    }
    lru_.push_front(key);
    Entry& fresh = video_[key];
    fresh.lru = lru_.begin();
    ++encodes_;
    lock.unlock();

    std::string reason;
    std::shared_ptr<const VideoLoop> loop;
    try {
        loop = EncodeVideoLoop(params, reason);
    } catch (...) {
        // Threads waiting for this entry must not wait for ever.
        lock.lock();
        auto failed = video_.find(key);
        lru_.erase(failed->second.lru);
        video_.erase(failed);
        ready_.notify_all();
        throw;
    }

    lock.lock();
    auto done = video_.find(key);
    if (loop) {
        done->second.loop = loop;
        done->second.ready = true;
        Trim();
    } else {
        // Failures are not kept: the next request tries again.
        lru_.erase(done->second.lru);
        video_.erase(done);
        error = reason;
    }
    ready_.notify_all();
    return loop;
}

std::shared_ptr<const std::vector<uint8_t>> EncodeCache::Audio(int pattern_id) {
    const int frequency = ToneFrequency(pattern_id);
    std::lock_guard lock(mutex_);
    auto it = audio_.find(frequency);
    if (it != audio_.end()) return it->second;
    // A second of G.726 is cheap to encode: done under the lock.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(EncodeToneSecond(frequency));
    if (bytes->empty()) return nullptr;
    audio_.emplace(frequency, bytes);
    return bytes;
}

std::shared_ptr<EncodeCache> MakeEncodeCache(size_t capacity) {
    return std::make_shared<EncodeCache>(capacity);
}

uint64_t VideoEncodeCount(const EncodeCache& cache) {
    return cache.VideoEncodes();
}

uint64_t EncodeCache::VideoEncodes() const {
    std::lock_guard lock(mutex_);
    return encodes_;
}

}  // namespace cardsim::media
