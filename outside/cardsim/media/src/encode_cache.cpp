// The cache: one entry per key, made outside the lock by the thread that asks for it (Video) or
// by an encoder thread (Request). Encoder threads start when requests are queued and end when
// the queue is empty; they keep the cache's state alive, so a cache may go while they run.
#include "encode_cache.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "g726_tone.h"
#include "loop_file.h"

namespace cardsim::media {

namespace {
constexpr int kMaxEncoderThreads = 2;
}  // namespace

struct CacheState : std::enable_shared_from_this<CacheState> {
    enum class Stage { kQueued, kMaking, kReady };
    struct Entry {
        Stage stage = Stage::kQueued;
        std::uint64_t id = 0;  // tells a re-created entry from the one a waiter counted itself in
        VideoLoopParams params;
        std::shared_ptr<const VideoLoop> loop;
        std::vector<VideoRequest*> requests;
        int waiters = 0;  // threads in Video waiting for another thread's make
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
        std::list<std::string>::iterator lru;
    };
    using Callbacks = std::vector<std::function<void()>>;

    explicit CacheState(EncodeCacheOptions o)
        : capacity(std::max<size_t>(o.capacity, 1)),
          folder(std::move(o.folder)),
          thread_body(std::move(o.thread)) {}

    // The loop from the folder, else encoded; `cancelled` when `cancel` cut the encode short.
    std::shared_ptr<const VideoLoop> Make(const VideoLoopParams& params,
                                          const std::atomic<bool>* cancel, std::string& error,
                                          bool& cancelled) const {
        cancelled = false;
        if (auto loop = ReadLoopFile(folder, params)) return loop;
        auto loop = EncodeVideoLoop(params, error, cancel);
        if (!loop) {
            cancelled = error == kEncodeCancelled;
            return nullptr;
        }
        WriteLoopFile(folder, params, *loop);
        return loop;
    }

    Entry& CreateLocked(const std::string& key, const VideoLoopParams& params, Stage stage) {
        lru.push_front(key);
        Entry& e = video[key];
        e.stage = stage;
        e.id = ++last_id;
        e.params = params;
        e.lru = lru.begin();
        return e;
    }

    void EraseLocked(std::map<std::string, Entry>::iterator it) {
        lru.erase(it->second.lru);
        queue.erase(std::remove(queue.begin(), queue.end(), it->first), queue.end());
        video.erase(it);
    }

    void TouchLocked(Entry& entry, const std::string& key) {
        lru.erase(entry.lru);
        lru.push_front(key);
        entry.lru = lru.begin();
    }

    void TrimLocked() {
        // Entries still wanted stay; the oldest finished ones go first.
        auto it = lru.end();
        while (video.size() > capacity && it != lru.begin()) {
            --it;
            auto found = video.find(*it);
            if (found != video.end() && found->second.stage == Stage::kReady) {
                video.erase(found);
                it = lru.erase(it);
            }
        }
    }

    // Ends the make of `key`: keeps the loop, queues it again for requests a cancel left
    // behind, or drops it. Returns the callbacks of the requests it ended.
    Callbacks FinishLocked(const std::string& key, std::shared_ptr<const VideoLoop> loop,
                           const std::string& error, bool cancelled) {
        Callbacks done;
        auto it = video.find(key);
        if (it == video.end()) return done;
        Entry& e = it->second;
        if (cancelled && (!e.requests.empty() || e.waiters > 0)) {
            // Asked for again while the cancel took effect.
            e.cancel->store(false);
            e.stage = Stage::kQueued;
            queue.push_back(key);
            StartWorkerLocked();
            changed.notify_all();
            return done;
        }
        for (VideoRequest* r : e.requests) {
            r->ended_ = true;
            r->loop_ = loop;
            r->error_ = loop ? std::string() : error;
            if (r->done_) done.push_back(r->done_);
        }
        e.requests.clear();
        if (loop) {
            e.stage = Stage::kReady;
            e.loop = std::move(loop);
            TrimLocked();
        } else {
            // Failures are not kept: the next request tries again.
            EraseLocked(it);
        }
        changed.notify_all();
        return done;
    }

    // Runs the callbacks of ended requests outside the lock (held on entry and on return);
    // WaitIdle waits for them too.
    void NotifyLocked(const Callbacks& done, std::unique_lock<std::mutex>& lock) {
        if (done.empty()) return;
        ++notifying;
        lock.unlock();
        for (const auto& f : done) f();
        lock.lock();
        --notifying;
        changed.notify_all();
    }

    // One more thread while queued loops outnumber the threads free to take them.
    void StartWorkerLocked() {
        if (workers >= kMaxEncoderThreads || static_cast<int>(queue.size()) <= free_workers) return;
        ++workers;
        try {
            std::thread([state = shared_from_this()] {
                pthread_setname_np(pthread_self(), "card encoder");
                if (state->thread_body)
                    state->thread_body([&] { state->Work(); });
                else
                    state->Work();
            }).detach();
        } catch (const std::system_error&) {
            --workers;  // the next request tries again
        }
    }

    // An encoder thread: makes queued loops in order until none is left.
    void Work() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++free_workers;
            changed.wait(lock, [&] { return queue.empty() || !held || allowed > 0; });
            --free_workers;
            if (queue.empty()) {
                --workers;
                changed.notify_all();
                return;
            }
            if (held) --allowed;
            const std::string key = queue.front();
            queue.pop_front();
            Entry& e = video.at(key);
            e.stage = Stage::kMaking;
            ++encodes;
            const VideoLoopParams params = e.params;
            const std::shared_ptr<std::atomic<bool>> cancel = e.cancel;
            lock.unlock();

            std::string error;
            bool cancelled = false;
            auto loop = Make(params, cancel.get(), error, cancelled);

            lock.lock();
            NotifyLocked(FinishLocked(key, std::move(loop), error, cancelled), lock);
        }
    }

    void Withdraw(VideoRequest* request) {
        std::lock_guard lock(mutex);
        if (request->ended_) return;
        auto it = video.find(request->key_);
        if (it == video.end()) return;
        Entry& e = it->second;
        e.requests.erase(std::remove(e.requests.begin(), e.requests.end(), request),
                         e.requests.end());
        changed.notify_all();
        if (!e.requests.empty() || e.waiters > 0) return;
        if (e.stage == Stage::kQueued)
            EraseLocked(it);
        else if (e.stage == Stage::kMaking)
            e.cancel->store(true);
    }

    int WaitingLocked() const {
        int n = 0;
        for (const auto& [key, e] : video)
            if (e.stage != Stage::kReady && !e.requests.empty()) ++n;
        return n;
    }

    const size_t capacity;
    const std::string folder;
    const std::function<void(const std::function<void()>&)> thread_body;

    mutable std::mutex mutex;
    std::condition_variable changed;  // a make ended, the queue or the hold changed
    std::map<std::string, Entry> video;
    std::list<std::string> lru;     // front: most recent
    std::deque<std::string> queue;  // keys of kQueued entries, oldest first
    std::map<int, std::shared_ptr<const std::vector<uint8_t>>> audio;
    std::uint64_t encodes = 0;
    std::uint64_t last_id = 0;
    int workers = 0;
    int free_workers = 0;  // threads waiting for work (or for leave, while held)
    int notifying = 0;     // threads running callbacks of ended requests
    bool held = false;
    int allowed = 0;
};

VideoRequest::VideoRequest(std::shared_ptr<CacheState> state, std::string key)
    : state_(std::move(state)), key_(std::move(key)) {}

VideoRequest::~VideoRequest() {
    state_->Withdraw(this);
}

bool VideoRequest::Done() const {
    std::lock_guard lock(state_->mutex);
    return ended_;
}

std::shared_ptr<const VideoLoop> VideoRequest::Loop() const {
    std::lock_guard lock(state_->mutex);
    return loop_;
}

std::string VideoRequest::Error() const {
    std::lock_guard lock(state_->mutex);
    return error_;
}

EncodeCache::EncodeCache(size_t capacity)
    : EncodeCache(EncodeCacheOptions{capacity, std::string(), nullptr}) {}

EncodeCache::EncodeCache(EncodeCacheOptions options)
    : state_(std::make_shared<CacheState>(std::move(options))) {}

std::shared_ptr<EncodeCache> EncodeCache::Shared() {
    static const std::shared_ptr<EncodeCache> cache = std::make_shared<EncodeCache>();
    return cache;
}

std::shared_ptr<const VideoLoop> EncodeCache::Video(const VideoLoopParams& params,
                                                    std::string& error) {
    CacheState& s = *state_;
    const std::string key = params.Key();
    std::unique_lock lock(s.mutex);
    for (;;) {
        auto it = s.video.find(key);
        if (it == s.video.end()) {
            s.CreateLocked(key, params, CacheState::Stage::kMaking);
            break;
        }
        CacheState::Entry& e = it->second;
        s.TouchLocked(e, key);
        if (e.stage == CacheState::Stage::kReady) return e.loop;
        if (e.stage == CacheState::Stage::kQueued) {
            // Queued for the encoder threads: made here at once instead.
            s.queue.erase(std::remove(s.queue.begin(), s.queue.end(), key), s.queue.end());
            e.stage = CacheState::Stage::kMaking;
            break;
        }
        // Being made by another thread, which must not give it up now.
        e.waiters++;
        e.cancel->store(false);
        const std::uint64_t id = e.id;
        s.changed.wait(lock, [&] {
            auto again = s.video.find(key);
            return again == s.video.end() || again->second.id != id ||
                   again->second.stage != CacheState::Stage::kMaking;
        });
        auto again = s.video.find(key);
        if (again != s.video.end() && again->second.id == id) again->second.waiters--;
        // Then ready, queued again or dropped: look again.
    }
    ++s.encodes;
    lock.unlock();

    std::string reason;
    bool cancelled = false;
    std::shared_ptr<const VideoLoop> loop;
    try {
        loop = s.Make(params, nullptr, reason, cancelled);
    } catch (...) {
        // Threads and requests waiting for this entry must not wait for ever.
        lock.lock();
        s.NotifyLocked(s.FinishLocked(key, nullptr, "the H.264 encoder failed", false), lock);
        throw;
    }
    if (!loop) error = reason;
    lock.lock();
    s.NotifyLocked(s.FinishLocked(key, loop, reason, false), lock);
    return loop;
}

std::unique_ptr<VideoRequest> EncodeCache::Request(const VideoLoopParams& params,
                                                   std::function<void()> done) {
    CacheState& s = *state_;
    const std::string key = params.Key();
    std::unique_ptr<VideoRequest> request(new VideoRequest(state_, key));
    std::lock_guard lock(s.mutex);
    auto it = s.video.find(key);
    if (it == s.video.end()) {
        CacheState::Entry& e = s.CreateLocked(key, params, CacheState::Stage::kQueued);
        s.queue.push_back(key);
        e.requests.push_back(request.get());
        request->done_ = std::move(done);
        s.StartWorkerLocked();
        s.changed.notify_all();
        return request;
    }
    CacheState::Entry& e = it->second;
    s.TouchLocked(e, key);
    if (e.stage == CacheState::Stage::kReady) {
        request->ended_ = true;
        request->loop_ = e.loop;
        return request;
    }
    e.cancel->store(false);
    e.requests.push_back(request.get());
    request->done_ = std::move(done);
    return request;
}

std::shared_ptr<const std::vector<uint8_t>> EncodeCache::Audio(int pattern_id) {
    const int frequency = ToneFrequency(pattern_id);
    CacheState& s = *state_;
    std::lock_guard lock(s.mutex);
    auto it = s.audio.find(frequency);
    if (it != s.audio.end()) return it->second;
    // A second of G.726 is cheap to encode: done under the lock.
    auto bytes = std::make_shared<const std::vector<uint8_t>>(EncodeToneSecond(frequency));
    if (bytes->empty()) return nullptr;
    s.audio.emplace(frequency, bytes);
    return bytes;
}

uint64_t EncodeCache::VideoEncodes() const {
    std::lock_guard lock(state_->mutex);
    return state_->encodes;
}

void EncodeCache::Hold(bool held) {
    std::lock_guard lock(state_->mutex);
    state_->held = held;
    state_->allowed = 0;
    state_->changed.notify_all();
}

void EncodeCache::Allow(int count) {
    std::lock_guard lock(state_->mutex);
    if (!state_->held || count <= 0) return;
    state_->allowed += count;
    state_->changed.notify_all();
}

int EncodeCache::Waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->WaitingLocked();
}

bool EncodeCache::WaitIdle(int timeout_ms) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return state_->WaitingLocked() == 0 && state_->notifying == 0;
    });
}

bool EncodeCache::WaitStopped(int timeout_ms) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [&] { return state_->workers == 0; });
}

void EncodeCache::Forget() {
    std::lock_guard lock(state_->mutex);
    for (auto it = state_->video.begin(); it != state_->video.end();) {
        auto next = std::next(it);
        if (it->second.stage == CacheState::Stage::kReady) state_->EraseLocked(it);
        it = next;
    }
}

std::shared_ptr<EncodeCache> MakeEncodeCache(size_t capacity) {
    return std::make_shared<EncodeCache>(capacity);
}

std::shared_ptr<EncodeCache> MakeEncodeCache(EncodeCacheOptions options) {
    return std::make_shared<EncodeCache>(std::move(options));
}

uint64_t VideoEncodeCount(const EncodeCache& cache) {
    return cache.VideoEncodes();
}

void HoldEncodes(EncodeCache& cache, bool held) {
    cache.Hold(held);
}

void AllowEncodes(EncodeCache& cache, int count) {
    cache.Allow(count);
}

int WaitingEncodes(const EncodeCache& cache) {
    return cache.Waiting();
}

bool WaitForEncodes(const EncodeCache& cache, int timeout_ms) {
    return cache.WaitIdle(timeout_ms);
}

void ForgetLoops(EncodeCache& cache) {
    cache.Forget();
}

bool WaitForEncoderThreads(const EncodeCache& cache, int timeout_ms) {
    return cache.WaitStopped(timeout_ms);
}

}  // namespace cardsim::media
